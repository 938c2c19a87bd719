/*
 * Checks an uninstall target against the file system as it is now, comparing it with the path,
 * device, inode and flags the plan recorded. `verifyUninstallTarget` first settles path and
 * identity, then splits: user data must lie below a root from `userDataRoot`, an application below
 * the one `validatedApplicationRoot` confirms. `recheckUserDataTarget` is a narrower check of
 * identity alone, made on an opened descriptor. Success is an empty result; a refusal carries the
 * path concerned.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/appuninstall/LinkFreeReads.h"
#include "helper/shared/FileUtilities.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;

namespace {

// The NUL test matters because calls taking `c_str()` stop at the first NUL: "/a\0b" would be
// compared whole but opened as "/a".
bool isPlainAbsolute(const std::string& path) { return path.starts_with('/') && path.find('\0') == std::string::npos; }

}  // namespace

// The order counts: both branches read `status` without testing it, so a missing entry has to be
// refused or accepted before them.
EngineResult<void> ApplicationUninstallEngine::verifyUninstallTarget(const ApplicationUninstallPlanTarget& target,
                                                                     const ApplicationUninstallPlan& plan) const {
    const auto& recorded = target.canonicalPath;
    auto refused = [&](std::string_view message) {
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, message, recorded));
    };
    // A recorded path that standardizing would alter is refused, not rewritten, so from here on
    // both forms are the same text.
    const auto standardized = standardizedPath(recorded);
    if (standardized.string() != recorded || !isPlainAbsolute(recorded)) return refused("卸载目标路径已变化。");
    auto status = entryStatusWithoutLinks(standardized);
    // The sync takes a generated bundle away once its program is gone: nothing is left to check.
    if (!status && target.generatedOrigin && isGeneratedProgramGone(*target.generatedOrigin) &&
        target.bundleIdentifier == plan.application.bundleIdentifier)
        return {};
    // Device and inode tell a replaced entry from the recorded one even when the path is the same.
    if (!status || status->isSymbolicLink() || static_cast<std::uint64_t>(status->device) != target.device ||
        static_cast<std::uint64_t>(status->inode) != target.inode)
        return refused("卸载目标身份已变化。");
    // The status above concerns the entry itself; a link in a parent folder shows only here, as a
    // resolved path that differs from the recorded one.
    const auto resolved = resolvedStandardPath(standardized);
    if (resolved.string() != recorded) return refused("卸载目标路径包含符号链接。");

    // Only folders and regular files owned by the user pass; sockets, pipes and devices are
    // refused.
    if (target.targetType == ApplicationUninstallTargetType::userData) {
        auto root = userDataRoot(resolved);
        if (!root || target.kind == protocol::ApplicationUninstallItemKind::application ||
            !(status->isDirectory() || status->isRegular()) || status->uid != userID() ||
            target.bundleIdentifier != plan.application.bundleIdentifier || !isPathInsideOrEqual(resolved, *root) ||
            hasLinkBelowRoot(*root, resolved))
            return refused("关联数据目标不再位于当前用户允许范围。");
    } else {
        auto holding = validatedApplicationRoot(target, resolved);
        if (!holding) return unexpected(std::move(holding).error());
        // Read without a test because `validatedApplicationRoot` has already refused a target that
        // has no allowed root.
        const bool userOwned = target.applicationAllowedRoot->requiresAuthenticatedUserOwnership;
        // In a user-owned root the bundle must be the user's and a direct child: with root "/r",
        // "/r/A.app" passes and "/r/sub/A.app" does not. Elsewhere any depth will do, and a
        // generated bundle may also belong to uid 0.
        const bool placed =
            userOwned ? status->uid == userID() && standardizedPath(resolved.parent_path()) == *holding
                      : (mayRemoveApplicationOwnedBy(status->uid) || (target.generatedOrigin && status->uid == 0)) &&
                            isPathInsideOrEqual(resolved, *holding);
        if (target.kind != protocol::ApplicationUninstallItemKind::application || !status->isDirectory() || !placed ||
            hasLinkBelowRoot(*holding, resolved) || isProtectedSystemPath(resolved.string()) || lowerCasedExtension(resolved) != "app")
            return refused("应用目标不再位于允许范围或身份无效。");
        // A bundle whose contents were changed in place keeps its inode, so the identifier is read
        // afresh and must match both the target and the plan.
        auto metadata = readApplicationMetadata(resolved);
        if (!metadata) return unexpected(std::move(metadata).error());
        if (metadata->bundleIdentifier != target.bundleIdentifier ||
            target.bundleIdentifier != plan.application.bundleIdentifier ||
            resolved.string() != plan.application.applicationPath)
            return refused("应用 Bundle 身份已变化。");
    }

    // Matching the plan is not enough: a flag that is set now refuses the target even if the plan
    // recorded the same one.
    auto flags = configuration_.resourceFlags(resolved);
    if (!flags) return unexpected(std::move(flags).error());
    if (flags->isSystemImmutable != target.isSystemImmutable || flags->isUserImmutable != target.isUserImmutable ||
        flags->volumeIsReadOnly != target.volumeIsReadOnly || flags->any())
        return refused("卸载目标已变为不可变或只读。");
    return {};
}

// Returns the standardized root, which the caller uses for its own placement and link checks.
EngineResult<fsys::path> ApplicationUninstallEngine::validatedApplicationRoot(const ApplicationUninstallPlanTarget& target,
                                                                              const fsys::path& applicationURL) const {
    if (!target.applicationAllowedRoot)
        return unexpected(
            engineFailure(HelperErrorCode::invalidRequest, "应用目标缺少允许根目录身份。", target.canonicalPath));
    const auto& identity = *target.applicationAllowedRoot;
    auto refused = [&](std::string_view message) {
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, message, identity.canonicalPath));
    };
    const auto root = standardizedPath(identity.canonicalPath);
    if (root.string() != identity.canonicalPath || !isPlainAbsolute(identity.canonicalPath) ||
        isProtectedSystemPath(root.string()))
        return refused("应用所在位置已变化。");
    // The root needs the same proof as the target: same device and inode, and a path that resolves
    // to itself.
    auto status = fs::statPath(root);
    if (!status || !status->isDirectory() || static_cast<std::uint64_t>(status->device) != identity.device ||
        static_cast<std::uint64_t>(status->inode) != identity.inode || resolvedStandardPath(root) != root)
        return refused("应用所在位置身份已变化。");
    // Removing an entry takes both write and search permission on its folder: owner bits of mode
    // 0755 pass, those of 0555 do not.
    if (identity.requiresAuthenticatedUserOwnership) {
        if (status->uid != userID() || (status->mode & S_IWUSR) == 0 || (status->mode & S_IXUSR) == 0 ||
            standardizedPath(applicationURL.parent_path()) != root)
            return refused("这个位置不能移除。");
    } else if (!isPathInsideOrEqual(applicationURL, root)) {
        return unexpected(
            engineFailure(HelperErrorCode::invalidRequest, "应用目标不再位于允许根目录。", target.canonicalPath));
    }
    return root;
}

EngineResult<void> ApplicationUninstallEngine::recheckUserDataTarget(const ApplicationUninstallPlanTarget& target) const {
    const auto& path = target.canonicalPath;
    // Denied access gets its own error code, so it can be told apart from a target that changed.
    auto failure = [&](int errorNumber, std::string_view otherwise) {
        if (errorNumber == EACCES || errorNumber == EPERM)
            return unexpected(engineFailure(HelperErrorCode::diskAccessPermissionRequired, "需要磁盘访问权限。", path));
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, otherwise, path));
    };
    struct stat seen {};
    // This status only picks the open flags; O_NONBLOCK keeps the open from waiting if the entry
    // is a pipe without a writer.
    if (::lstat(path.c_str(), &seen) != 0) return failure(errno, "关联数据目标已变化。");
    // Opened from "/" without following a link anywhere on the way, not only at the end.
    const int flags = O_RDONLY | (S_ISDIR(seen.st_mode) ? O_DIRECTORY : O_NONBLOCK);
    auto opened = fs::openFromRoot(path, flags, fs::WalkFlags::none);
    if (!opened) return failure(opened.error().systemCode, "关联数据目标无法安全打开。");
    // Identity is taken from the descriptor, so it describes what was really opened, even if the
    // path changed after `lstat`.
    auto status = fs::statFd(opened->get());
    if (!status || static_cast<std::uint64_t>(status->device) != target.device ||
        static_cast<std::uint64_t>(status->inode) != target.inode)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "关联数据目标身份已变化。", path));
    return {};
}

}  // namespace velmar::helper
