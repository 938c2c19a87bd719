/*
 * Opens folders one component at a time below a starting descriptor and sets owner and mode
 * through the descriptors so obtained. openManagementDirectory starts at the home folder when the
 * target is the home or lies in it, otherwise at "/", where the walk also asks for root-owned
 * folders. ensureManagementDirectory sends the product folder through that walk and gives it to
 * the clone's owner. applyManagementOwnership does no walk: it takes a folder already open and
 * hands it to the management user and group.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/ManagementFolderHolder.h"
#include "helper/shared/FileUtilities.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
using protocol::HelperFailure;
namespace sfo = SecureFileOperations;

namespace {

// O_NOFOLLOW covers the last component of a path alone, so these flags open just the base; what
// lies below it goes through the walk.
constexpr int directoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

// An absolute path yields its root as the first component: "/Users/a" gives "/", "Users", "a".
// Callers have to drop that "/" themselves.
std::vector<std::string> componentsOf(const std::filesystem::path& path) {
    std::vector<std::string> components;
    for (const auto& component : path) components.push_back(component.string());
    return components;
}

}  // namespace

// An empty optional means the folder is missing and `create` was false; other trouble comes back
// as a failure, so callers can tell "not there" from "refused".
EngineResult<std::optional<fs::UniqueFd>> CloneEngine::openManagementDirectory(const std::filesystem::path& folder,
                                                                              bool create) const {
    const auto target = standardizedPath(folder);
    const auto& home = fields_.homeDirectory;
    std::filesystem::path base = "/";
    std::vector<std::string> components;
    if (target == home) {
        base = home;
    } else if (isPathWithin(target.string(), home.string())) {
        base = home;
        // With home "/Users/a" (3 components) and target "/Users/a/Library/X" (5), the first 3 are
        // dropped and "Library", "X" are left to walk.
        auto all = componentsOf(target);
        components.assign(all.begin() + static_cast<std::ptrdiff_t>(componentsOf(home).size()), all.end());
    } else {
        // The base descriptor already stands for the leading "/", so the walk starts with the
        // component after it.
        auto all = componentsOf(target);
        if (!all.empty()) components.assign(all.begin() + 1, all.end());
    }
    const bool rootWalk = base == "/";
    // Folders made above the product folder are the user's own ("Library", "Application
    // Support"): a root-owned private folder there would lock the user out of their home.
    const auto product = productFolder().string();

    fs::UniqueFd baseFd(::open(base.c_str(), directoryFlags));
    if (!baseFd) return unexpected(sfo::posixFailure("无法安全打开目录。", base.string()));
    for (const auto& component : components) {
        // Checked for the whole list before the walk, so a bad component late in the path leaves
        // no folders made for the earlier ones.
        if (!fs::isSingleComponent(component))
            return unexpected(engineFailure(HelperErrorCode::invalidRequest, "管理目录路径无效。", component));
    }
    // The walk's callback can return just a Status; the full failure is kept here and takes
    // precedence over the walk's own error below.
    std::optional<HelperFailure> refusal;
    auto flags = (create ? fs::WalkFlags::createMissing : fs::WalkFlags::none) |
                 (rootWalk ? fs::WalkFlags::rootOwnedOnly : fs::WalkFlags::none);
    fs::WalkFailure failedAt = fs::WalkFailure::opening;
    auto walked = fs::walkFolders(baseFd.get(), base, components, flags, [&](const fs::WalkStep& step) -> Status {
        const auto walkedText = step.walked.string();
        // Applies to folders this walk has just made strictly above the product folder; existing
        // ones keep their owner, and the product folder itself is left to the caller.
        if (!rootWalk && step.made && isPathWithin(product, walkedText) && walkedText != product &&
            ::fchown(step.fd, owner(), ownerGroup()) != 0) {
            refusal = sfo::posixFailure("无法设置管理目录所有权。", step.name);
            return failure("owner", errno);
        }
        return {};
    }, &failedAt);
    if (refusal) return unexpected(*refusal);
    if (!walked) {
        const int errorNumber = walked.error().systemCode;
        // The walk names the component in its message: "Library/Velmar: Permission denied" is cut
        // at the last ": " and reduced to "Velmar".
        const auto component = walked.error().message.substr(0, walked.error().message.rfind(": "));
        const auto name = std::filesystem::path(component).filename().string();
        switch (failedAt) {
            case fs::WalkFailure::making:
                return unexpected(sfo::posixFailure("无法创建管理目录。", name, errorNumber));
            case fs::WalkFailure::opening:
                // A missing component counts as an answer when nothing was to be made; with
                // `create` the same errno is a failure.
                if (!create && errorNumber == ENOENT) return std::optional<fs::UniqueFd>();
                return unexpected(sfo::posixFailure("管理目录包含符号链接或无效组件。", name, errorNumber));
            case fs::WalkFailure::checking:
                return unexpected(sfo::posixFailure("管理目录所有权或权限无效。", name, errorNumber));
        }
    }
    return std::optional<fs::UniqueFd>(std::move(*walked));
}

// Without `create`, a missing product folder is success and nothing is changed. An existing one
// has its owner and mode set again on each call.
EngineResult<void> CloneEngine::ensureManagementDirectory(bool create) const {
    auto opened = VELMAR_TRY(openManagementDirectory(productFolder(), create));
    if (!opened) return {};
    const int fd = opened->get();
    if (::fchown(fd, owner(), ownerGroup()) != 0) return unexpected(sfo::posixFailure("无法设置管理目录所有权。"));
    if (::fchmod(fd, 0755) != 0) return unexpected(sfo::posixFailure("无法设置管理目录权限。"));
    return {};
}

// The mark comes last, so a folder whose owner or mode could not be set returns its failure
// unmarked.
EngineResult<void> CloneEngine::applyManagementOwnership(int directoryFd, mode_t mode) const {
    if (::fchown(directoryFd, fields_.managementUID, fields_.managementGID) != 0)
        return unexpected(sfo::posixFailure("无法设置管理目录所有权。"));
    if (::fchmod(directoryFd, mode) != 0) return unexpected(sfo::posixFailure("无法设置管理目录权限。"));
    // Another daemon's removal (one of another system root) leaves a folder marked so alone.
    markManagementFolderHeld(directoryFd, fields_.systemPaths);
    return {};
}

}  // namespace velmar::helper
