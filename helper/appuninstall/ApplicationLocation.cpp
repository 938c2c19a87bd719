/*
 * Decides whether a path names an application bundle that may be removed, and which folder holds
 * it. validateApplicationLocation checks the path as text, has openLocationAsCaller reach it, and
 * only then takes its own status of what is there. The resolved path and the opened folder must
 * agree, after which the location is judged by one of two rule sets: ownership by the user for a
 * chosen location, or membership in applicationRoots_ otherwise. The result pairs the holding
 * folder's path with its device and inode.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <array>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/shared/FileUtilities.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;

namespace {

constexpr std::array<std::string_view, 7> protectedSystemLocations{
    "/System", "/usr", "/bin", "/sbin", "/Library", "/private/preboot/Cryptexes", "/System/Volumes/Preboot/Cryptexes"};

// Callers test the result for isSymbolicLink, so this must describe the entry itself, not a link's
// target. Every failure becomes nullopt, so a missing entry and an unreadable one look alike.
std::optional<fs::FileStatus> linkStatus(const fsys::path& path) {
    auto status = fs::statPath(path);
    if (!status) return std::nullopt;
    return *status;
}

// The same as the daemon itself sees it, for an engine made without the caller's reader.
Expected<std::variant<CallerOpenedFolder, CallerCannotOpen>> openFolderAsDaemon(const fsys::path& path) {
    // Failures are returned as the CallerCannotOpen alternative, not as the Expected's error, so
    // openLocationAsCaller reports a missing application instead of an unexpected failure.
    std::error_code error;
    auto resolved = fsys::canonical(path, error);
    if (error) return std::variant<CallerOpenedFolder, CallerCannotOpen>(CallerCannotOpen{error.value()});
    // O_NOFOLLOW covers the last component only: if it became a link after canonical() resolved
    // it, the open fails instead of following it.
    fs::UniqueFd folder(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::variant<CallerOpenedFolder, CallerCannotOpen>(CallerCannotOpen{errno});
    return std::variant<CallerOpenedFolder, CallerCannotOpen>(CallerOpenedFolder{std::move(folder), resolved, std::nullopt});
}

}  // namespace

std::string lowerCasedText(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Without the dot: "Foo.APP" gives "app", and a name with no extension gives an empty string.
std::string lowerCasedExtension(const fsys::path& path) {
    auto extension = path.extension().string();
    return extension.empty() ? extension : lowerCasedText(extension.substr(1));
}

bool isProtectedSystemPath(std::string_view path) {
    for (auto location : protectedSystemLocations)
        if (isPathWithin(path, location)) return true;
    return false;
}

bool isPathInsideOrEqual(const fsys::path& path, const fsys::path& root) {
    return isPathWithin(standardizedPath(path).string(), standardizedPath(root).string());
}

// True is the refusing answer, so a path outside the root also returns it. For root
// "/Applications" and path "/Applications/A/B.app" the root itself is tested, then
// "/Applications/A", then "/Applications/A/B.app".
bool hasLinkBelowRoot(const fsys::path& root, const fsys::path& path) {
    const auto rootPath = standardizedPath(root);
    auto rootStatus = linkStatus(rootPath);
    if (rootStatus && rootStatus->isSymbolicLink()) return true;
    const auto target = standardizedPath(path);
    if (!isPathWithin(target.string(), rootPath.string())) return true;
    auto walked = rootPath;
    for (const auto& component : target.lexically_relative(rootPath)) {
        if (component == ".") break;
        walked /= component;
        auto status = linkStatus(walked);
        // False here means that no link was met so far, not that the path exists.
        if (!status) return false;
        if (status->isSymbolicLink()) return true;
    }
    return false;
}

// Starts at the parent, so a bundle does not count as inside itself: "/Apps/X.app" gives false,
// "/Apps/X.app/Contents/Y.app" gives true.
bool isInsideBundle(const fsys::path& url) {
    for (auto ancestor = standardizedPath(url).parent_path(); ancestor != ancestor.root_path() && !ancestor.empty();
         ancestor = ancestor.parent_path()) {
        auto extension = lowerCasedExtension(ancestor);
        if (extension == "app" || extension == "appex" || extension == "xpc") return true;
    }
    return false;
}

EngineResult<CallerOpenedFolder> ApplicationUninstallEngine::openLocationAsCaller(const fsys::path& requested) const {
    auto opened = configuration_.openFolderAsCaller ? configuration_.openFolderAsCaller(requested)
                                                    : openFolderAsDaemon(requested);
    if (!opened) return unexpected(unexpectedFailure(opened.error()));
    auto* folder = std::get_if<CallerOpenedFolder>(&*opened);
    if (!folder)
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到要卸载的应用。", requested.string()));
    return std::move(*folder);
}

EngineResult<ValidatedApplicationLocation> ApplicationUninstallEngine::validateApplicationLocation(
    const std::string& path, bool isUserSelected) const {
    // A NUL inside the string would end the path early in system calls, so the text checked and
    // the entry opened could differ.
    if (!path.starts_with('/') || path.find('\0') != std::string::npos)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "应用路径必须是绝对路径。", path));
    const auto requested = standardizedPath(path);
    if (isProtectedSystemPath(requested.string()))
        return unexpected(
            engineFailure(HelperErrorCode::systemApplicationProtected, "不能卸载系统应用。", requested.string()));
    // Nothing of the location is looked at as root before the caller reached it: what lies
    // where the caller cannot look is not the caller's to learn about.
    auto reached = VELMAR_TRY(openLocationAsCaller(requested));
    auto requestedStatus = linkStatus(requested);
    if (!requestedStatus)
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到要卸载的应用。", requested.string()));
    // Only the last component is tested here; links higher up are settled by the resolved path
    // below, and by hasLinkBelowRoot when the location was not user selected.
    if (requestedStatus->isSymbolicLink())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "应用目标不能是符号链接。", requested.string()));

    const auto canonical = standardizedPath(reached.resolvedPath);
    // Repeated on the resolved path, since a link in a parent folder can lead from an unprotected
    // spelling into a protected location. The extension is checked on this path alone.
    if (isProtectedSystemPath(canonical.string()) || lowerCasedExtension(canonical) != "app")
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "应用路径规范化后无效。", canonical.string()));
    // The folder at the resolved path is still the one the caller opened.
    auto bundle = linkStatus(canonical);
    // The descriptor keeps naming the same folder even if the path is replaced, so matching
    // identities tie the owner read from bundle below to the folder the caller opened.
    auto opened = fs::statFd(reached.folder.get());
    if (!bundle || !bundle->isDirectory() || !opened || fs::identityOf(*bundle) != fs::identityOf(*opened))
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到要卸载的应用。", requested.string()));

    fsys::path holdingFolder;
    if (isUserSelected) {
        if (isInsideBundle(canonical))
            return unexpected(
                engineFailure(HelperErrorCode::invalidRequest, "不能单独移除应用内部的组件。", canonical.string()));
        // Removing an entry takes write and search permission on the folder holding it, so the
        // parent needs both owner bits: mode 0755 passes, 0555 does not.
        const auto parent = standardizedPath(canonical.parent_path());
        auto parentStatus = linkStatus(parent);
        if (!parentStatus || !parentStatus->isDirectory() || parentStatus->uid != userID() || bundle->uid != userID() ||
            (parentStatus->mode & S_IWUSR) == 0 || (parentStatus->mode & S_IXUSR) == 0)
            return unexpected(engineFailure(HelperErrorCode::invalidRequest, "这个位置不能移除。", canonical.string()));
        holdingFolder = parent;
    } else {
        // The first root containing the requested spelling is final: if the resolved path lies
        // outside that root's canonicalURL, later roots are not tried.
        const AllowedApplicationRoot* matched = nullptr;
        for (const auto& root : applicationRoots_)
            if (isPathWithin(requested.string(), root.lookupURL.string())) {
                matched = &root;
                break;
            }
        if (!matched || !isPathInsideOrEqual(canonical, matched->canonicalURL) ||
            hasLinkBelowRoot(matched->lookupURL, requested))
            return unexpected(
                engineFailure(HelperErrorCode::invalidRequest, "应用不在允许的安装目录中。", canonical.string()));
        // A bundle made from a system entry is root's; its program goes through the package
        // manager, which asks for the administrator itself.
        if (!mayRemoveApplicationOwnedBy(bundle->uid) && !generatedApplication(canonical))
            return unexpected(engineFailure(HelperErrorCode::invalidRequest, "应用不在允许的安装目录中。",
                                            canonical.string() + ": 应用不属于当前用户，移除它需要管理员权限。"));
        holdingFolder = matched->canonicalURL;
    }

    auto holding = linkStatus(holdingFolder);
    if (!holding || !holding->isDirectory())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "应用所在位置已变化。", holdingFolder.string()));
    return ValidatedApplicationLocation{
        canonical, {holdingFolder.string(), static_cast<std::uint64_t>(holding->device),
                    static_cast<std::uint64_t>(holding->inode), isUserSelected}};
}

}  // namespace velmar::helper
