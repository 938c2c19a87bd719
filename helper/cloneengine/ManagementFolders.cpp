#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/FileUtilities.h"
#include "platform/fs/FileOps.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
namespace sfo = SecureFileOperations;

namespace {

constexpr int directoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

std::vector<std::string> componentsOf(const std::filesystem::path& path) {
    std::vector<std::string> components;
    for (const auto& component : path) components.push_back(component.string());
    return components;
}

}  // namespace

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
        auto all = componentsOf(target);
        components.assign(all.begin() + static_cast<std::ptrdiff_t>(componentsOf(home).size()), all.end());
    } else {
        auto all = componentsOf(target);
        if (!all.empty()) components.assign(all.begin() + 1, all.end());
    }
    const bool rootWalk = base == "/";
    // Folders made above the product folder are the user's own ("Library", "Application
    // Support"): a root-owned private folder there would lock the user out of their home.
    const auto product = productFolder().string();

    fs::UniqueFd current(::open(base.c_str(), directoryFlags));
    if (!current) return unexpected(sfo::posixFailure("无法安全打开目录。", base.string()));
    std::filesystem::path walked = base;
    for (const auto& component : components) {
        if (component.empty() || component == "." || component == ".." || component.find('/') != std::string::npos)
            return unexpected(engineFailure(HelperErrorCode::invalidRequest, "管理目录路径无效。", component));
        walked /= component;
        bool made = false;
        if (create) {
            if (::mkdirat(current.get(), component.c_str(), 0700) == 0)
                made = true;
            else if (errno != EEXIST)
                return unexpected(sfo::posixFailure("无法创建管理目录。", component));
        }
        fs::UniqueFd next(::openat(current.get(), component.c_str(), directoryFlags));
        if (!next) {
            if (!create && errno == ENOENT) return std::optional<fs::UniqueFd>();
            return unexpected(sfo::posixFailure("管理目录包含符号链接或无效组件。", component));
        }
        if (rootWalk) {
            auto status = fs::statFd(next.get());
            if (!status) return unexpected(sfo::posixFailure("管理目录所有权或权限无效。", component, status.error().systemCode));
            if (status->uid != 0 || (status->mode & 0022) != 0)
                return unexpected(sfo::posixFailure("管理目录所有权或权限无效。", component, EPERM));
        } else if (made && isPathWithin(product, walked.string()) && walked.string() != product) {
            if (::fchown(next.get(), owner(), ownerGroup()) != 0)
                return unexpected(sfo::posixFailure("无法设置管理目录所有权。", component));
        }
        current = std::move(next);
    }
    return std::optional<fs::UniqueFd>(std::move(current));
}

EngineResult<void> CloneEngine::ensureManagementDirectory(bool create) const {
    auto opened = openManagementDirectory(productFolder(), create);
    if (!opened) return unexpected(opened.error());
    if (!*opened) return {};
    const int fd = (*opened)->get();
    if (::fchown(fd, owner(), ownerGroup()) != 0) return unexpected(sfo::posixFailure("无法设置管理目录所有权。"));
    if (::fchmod(fd, 0755) != 0) return unexpected(sfo::posixFailure("无法设置管理目录权限。"));
    return {};
}

EngineResult<void> CloneEngine::applyManagementOwnership(int directoryFd, mode_t mode) const {
    if (::fchown(directoryFd, fields_.managementUID, fields_.managementGID) != 0)
        return unexpected(sfo::posixFailure("无法设置管理目录所有权。"));
    if (::fchmod(directoryFd, mode) != 0) return unexpected(sfo::posixFailure("无法设置管理目录权限。"));
    return {};
}

}  // namespace velmar::helper
