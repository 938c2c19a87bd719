/*
 * Carries out the engine's operations on managed files and folders relative to open descriptors,
 * and words their failures. An operation checks the entry name, lets the system or the `fs` layer
 * do the work, and turns an error number or failed step into a `HelperFailure` through the small
 * builders at the top. Folder chains are opened and verified once, then reopened from the recorded
 * chain, with wording that depends on which of the two failed. Managed removals also run the
 * engine's callbacks inside the file layer and bring their failures back unchanged.
 */
#include "helper/shared/SecureFileOperations.h"

#include "platform/fs/TreeRemoval.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeRemoval.h"

namespace velmar::helper::SecureFileOperations {

using protocol::HelperErrorCode;

namespace {

// A folder: "/", a chain component, a child folder, "." of an open folder for listing.
constexpr int directoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

std::string joined(std::string_view name, int errorNumber) { return std::string(name) + ": " + std::strerror(errorNumber); }

}  // namespace

// The operations below that take an entry name ask this before using it, so a name cannot lead out
// of the folder whose descriptor it is paired with.
bool isValidComponentName(std::string_view name) { return fs::isSingleComponent(name); }

// For requests that are wrong in themselves, such as a bad name or a changed identity. The views
// are copied, so the failure may outlive the caller's strings.
HelperFailure validationFailure(std::string_view message, std::optional<std::string_view> detail) {
    HelperFailure failure;
    failure.code = HelperErrorCode::invalidRequest;
    failure.message = std::string(message);
    if (detail) failure.detail = std::string(*detail);
    return failure;
}

HelperFailure structureFailure(std::string_view message, std::optional<std::string> detail) {
    HelperFailure failure;
    failure.code = HelperErrorCode::unsupportedStructure;
    failure.message = std::string(message);
    failure.detail = std::move(detail);
    return failure;
}

HelperFailure posixFailure(std::string_view message, std::optional<std::string_view> detail) {
    // Read before anything else here can change it. For the same reason this overload must be
    // called straight after the system call that failed; results that carry their own number use
    // the other one.
    int errorNumber = errno;
    return posixFailure(message, detail, errorNumber);
}

// Puts the error text after the detail: detail "data" with ENOENT gives "data: No such file or
// directory" in the C locale. With no detail, only the error text remains. The code is
// `unsupportedStructure`, whatever the number.
HelperFailure posixFailure(std::string_view message, std::optional<std::string_view> detail, int errorNumber) {
    std::string text = detail ? std::string(*detail) + ": " : std::string();
    text += std::strerror(errorNumber);
    return structureFailure(message, std::move(text));
}

// No system call failed here, so the detail states the depth limit in place of an error text.
HelperFailure nestingFailure(std::string_view message, std::string_view path) {
    return structureFailure(message, std::string(path) + ": folders nested more than " +
                                         std::to_string(fs::maximumTreeDepth) + " levels deep");
}

HelperFailure directoryReadFailure(std::string_view message, int errorNumber) {
    HelperFailure failure = structureFailure(message, std::string(std::strerror(errorNumber)));
    // Missing permission gets a code of its own, so a caller can tell it from a folder that is
    // broken or gone. Other numbers keep `unsupportedStructure`.
    if (errorNumber == EPERM || errorNumber == EACCES) failure.code = HelperErrorCode::diskAccessPermissionRequired;
    return failure;
}

// Opens one level only. A symbolic link or a non-folder under the name makes the open fail instead
// of being followed, and the returned descriptor belongs to the caller.
Result<fs::UniqueFd> openChildDirectory(std::string_view name, int parentFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("目录名称无效。", name));
    // The view need not end in a null character, so a string is made for the call.
    fs::UniqueFd fd(::openat(parentFd, std::string(name).c_str(), directoryFlags));
    if (!fd) return unexpected(posixFailure("无法安全打开子目录。", name));
    return fd;
}

// Gives all the names or none: an error halfway through discards those already read.
Result<std::vector<std::string>> directoryEntryNames(int directoryFd) {
    auto stream = fs::FolderStream::open(directoryFd);
    if (!stream) return unexpected(posixFailure("无法安全读取目录。", std::nullopt, stream.error().systemCode));
    std::vector<std::string> names;
    for (;;) {
        auto entry = stream->next();
        if (!entry) return unexpected(posixFailure("无法安全枚举目录。", std::nullopt, entry.error().systemCode));
        // An empty entry without an error marks the end of the listing.
        if (!*entry) return names;
        names.push_back(std::move((*entry)->name));
    }
}

// True means the listing was read to its end, false that `shouldContinue` or the visitor stopped
// it. An empty folder gives true without the visitor being called. Unlike `directoryEntryNames`,
// it reports missing permission with its own code.
Result<bool> forEachDirectoryEntry(int directoryFd, const std::function<bool()>& shouldContinue,
                                   const std::function<bool(const std::string&)>& visitor) {
    auto stream = fs::FolderStream::open(directoryFd);
    if (!stream) return unexpected(directoryReadFailure("无法安全读取目录。", stream.error().systemCode));
    for (;;) {
        if (!shouldContinue()) return false;
        auto entry = stream->next();
        if (!entry) return unexpected(directoryReadFailure("无法安全枚举目录。", entry.error().systemCode));
        if (!*entry) return true;
        // Asked again after the read, so a stop that came meanwhile keeps this entry from the
        // visitor.
        if (!shouldContinue() || !visitor((*entry)->name)) return false;
    }
}

Result<std::filesystem::path> canonicalURL(const std::filesystem::path& path) {
    auto canonical = fs::canonicalPath(path);
    if (!canonical) return unexpected(posixFailure("无法规范化安全路径。", path.string(), canonical.error().systemCode));
    return std::move(*canonical);
}

// The order of the tests matters, as the later ones are broader. A folder replaced by a file gives
// the changed-chain message when reopening, but the invalid-type message when opening.
HelperFailure chainFailure(const fs::ChainError& failed, ChainUse use) {
    if (failed.failure == fs::ChainFailure::resolving)
        return posixFailure("无法规范化安全路径。", failed.walked.string(), failed.error.systemCode);
    // Must stand before the next test, which would otherwise take `notAFolder` for a reopened
    // chain as well.
    if (use == ChainUse::reopening && (failed.failure == fs::ChainFailure::changed ||
                                       failed.failure == fs::ChainFailure::notAFolder))
        return validationFailure("卸载目录身份链已变化。", failed.walked.string());
    if (failed.failure == fs::ChainFailure::notAFolder)
        return validationFailure("目录身份链类型无效。", failed.walked.string());
    // The root gets a plain message, since the wording below speaks of a link or a replaced folder
    // on the way.
    if (failed.walked == "/") return posixFailure("无法安全打开目录。", "/", failed.error.systemCode);
    return posixFailure(use == ChainUse::opening ? "目录身份链包含符号链接或已变化。" : "卸载目录身份链已移动或被替换。",
                        failed.walked.string(), failed.error.systemCode);
}

Result<VerifiedDirectoryChain> openVerifiedDirectoryChain(const std::filesystem::path& path,
                                                          const DeviceNumberFunction& deviceNumber) {
    auto chain = fs::openVerifiedFolderChain(path, deviceNumber);
    if (chain) return std::move(*chain);
    return unexpected(chainFailure(chain.error(), ChainUse::opening));
}

Result<fs::UniqueFd> reopenVerifiedDirectoryChain(const VerifiedDirectoryChain& chain,
                                                  const DeviceNumberFunction& deviceNumber) {
    // Walks the recorded chain again rather than trusting the path, so folders swapped since the
    // first opening show up as a failure.
    auto reopened = fs::reopenVerifiedFolderChain(chain, deviceNumber);
    if (reopened) return std::move(*reopened);
    return unexpected(chainFailure(reopened.error(), ChainUse::reopening));
}

// An empty optional means a folder on the way does not exist, which is no failure here. A missing
// `root` is one, because its own open is checked first.
Result<std::optional<fs::UniqueFd>> openFolderBelow(const std::filesystem::path& root,
                                                    const std::vector<std::string>& folders) {
    fs::UniqueFd rootFd(::open(root.c_str(), directoryFlags));
    if (!rootFd) return unexpected(posixFailure("无法安全打开目录。", root.string()));
    auto opened = fs::chaseFolders(rootFd.get(), folders, fs::WalkFlags::namesLinks);
    if (opened) return std::optional<fs::UniqueFd>(std::move(*opened));
    const auto& failed = opened.error();
    const int errorNumber = failed.error.systemCode;
    // The names are not checked before the walk, so one it rejects comes back as EINVAL and is
    // reported as an invalid request, not as a system error.
    if (errorNumber == EINVAL) return unexpected(validationFailure("管理目录路径无效。", failed.component));
    if (errorNumber == ENOENT) return std::optional<fs::UniqueFd>();
    return unexpected(posixFailure("管理目录包含符号链接或无效组件。", failed.component, errorNumber));
}

// --- Managed items -----------------------------------------------------------------------

namespace {

// The engine's failure for a removal's step.
HelperFailure removalFailure(const fs::RemovalError& failed) {
    // Unlike a planned uninstall's failures, these name the entry and not its full path.
    const int code = failed.error.systemCode;
    switch (failed.step) {
        case fs::RemovalStep::naming:
            return validationFailure("目录名称无效。", failed.name);
        case fs::RemovalStep::opening:
            return posixFailure("无法安全打开子目录。", failed.name, code);
        case fs::RemovalStep::identifying:
            return posixFailure("无法读取管理目录身份。", failed.name, code);
        case fs::RemovalStep::inspecting:
            return posixFailure("无法安全检查目录内容。", failed.name, code);
        case fs::RemovalStep::freezing:
            return posixFailure("无法冻结管理目录写入。", failed.name, code);
        case fs::RemovalStep::openingListing:
        case fs::RemovalStep::listing:
            return posixFailure("无法安全读取目录。", std::nullopt, code);
        case fs::RemovalStep::removingEntry:
            return posixFailure("无法安全删除目录内容。", failed.name, code);
        case fs::RemovalStep::changed:
        case fs::RemovalStep::changedAfterOpening:
            return validationFailure("删除目录身份已变化。", failed.name);
        case fs::RemovalStep::crossingDevice:
            return validationFailure(crossedDeviceMessage, failed.name);
        case fs::RemovalStep::nestingTooDeep:
            return nestingFailure("无法安全删除管理目录。", failed.name);
        case fs::RemovalStep::removing:
        case fs::RemovalStep::unlinking:
        case fs::RemovalStep::callback:
            return posixFailure("无法安全删除管理目录。", failed.name, code);
        case fs::RemovalStep::restoring:
            return posixFailure("删除失败且无法恢复管理目录权限。", failed.name, code);
        default:
            break;
    }
    return posixFailure("无法安全删除管理目录。", failed.name, code);
}

// An engine callback as the file layer calls it; its own failure is kept aside.
fs::FolderCallback forwarded(const DirectoryCallback& callback, std::optional<HelperFailure>& failure) {
    // An absent callback must stay empty. Wrapped, it would look present to the file layer, and
    // calling it would throw.
    if (!callback) return {};
    // Holds references to both, so the callback and the optional must outlive the removal that
    // uses the result.
    return [&callback, &failure](int folderFd) -> fs::RemovalResult<void> {
        auto result = callback(folderFd);
        if (result) return {};
        failure = std::move(result).error();
        // Only a marker with error number 0; the caller takes the real failure from `failure`.
        return unexpected(fs::RemovalError{fs::RemovalStep::callback, {}, {}, Error{"callback", 0}, std::nullopt});
    };
}

}  // namespace

Result<bool> removeManagedEntry(std::string_view name, int parentFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("文件名称无效。", name));
    // The flag from the file layer is passed on as it is.
    auto removed = fs::removeTreeAt(parentFd, name);
    if (removed) return *removed;
    // Failures at the named entry get messages of their own, and those deeper in the tree the
    // general ones. If "cache" cannot be identified, the path message is used; if "logs" inside it
    // cannot, `removalFailure` words it.
    const auto& failed = removed.error();
    // The entry itself could not be looked at, or was no folder and could not be removed.
    if (failed.step == fs::RemovalStep::identifying && failed.name == name)
        return unexpected(posixFailure("无法安全检查管理路径。", name, failed.error.systemCode));
    if (failed.step == fs::RemovalStep::unlinking)
        return unexpected(posixFailure("无法安全删除管理路径。", name, failed.error.systemCode));
    return unexpected(removalFailure(failed));
}

Result<void> removeManagedDirectory(std::string_view name, int parentFd, bool freezesWrites,
                                    const DirectoryCallback& inspectOpenedDirectory,
                                    const DirectoryCallback& beforeRemovalAttempt) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("目录名称无效。", name));
    // Shared by both callbacks, and declared before `removal` because the wrapped callbacks refer
    // to it.
    std::optional<HelperFailure> callbackFailure;
    fs::FolderRemoval removal{freezesWrites, forwarded(inspectOpenedDirectory, callbackFailure),
                              forwarded(beforeRemovalAttempt, callbackFailure)};
    auto removed = fs::removeFolderAt(parentFd, name, removal);
    if (removed) return {};
    // Tested before the callback's failure: a callback may fail first and restoring the
    // permissions after it, and the folder left with changed permissions is then what the caller
    // must hear about.
    if (removed.error().step == fs::RemovalStep::restoring) return unexpected(removalFailure(removed.error()));
    // Takes the place of the marker error, so the caller gets the callback's failure with its own
    // code and message.
    if (callbackFailure) return unexpected(std::move(*callbackFailure));
    return unexpected(removalFailure(removed.error()));
}

// The descriptor closes on return. Only the contents leave, read under the limit `maximumSize`.
Result<Bytes> readManagementFile(std::string_view name, int directoryFd, std::uint64_t maximumSize) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("文件名称无效。", name));
    // O_NONBLOCK: a FIFO under the name must not stall the open.
    auto fd = fs::openBeneath(directoryFd, name, O_RDONLY | O_NONBLOCK);
    if (!fd) return unexpected(posixFailure("无法安全读取管理文件。", name, fd.error().systemCode));
    auto contents = fs::readOpenedFile(fd->get(), name, maximumSize);
    if (contents) return std::move(*contents);
    const int code = contents.error().systemCode;
    // These two numbers are taken to mean a wrong file type or size, so they become a structure
    // failure with a detail such as "name: error text".
    if (code == EINVAL || code == EFBIG) return unexpected(structureFailure("管理文件类型或大小无效。", joined(name, code)));
    // A read error is the system's own, passed on as such.
    return unexpected(HelperFailure::fromPlatformError(contents.error()));
}

// The folder keeps its name and only its parent changes.
Result<void> commitDirectory(std::string_view name, int sourceFd, int destinationFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("目录名称无效。", name));
    if (auto moved = fs::renameEntryAt(sourceFd, name, destinationFd); !moved)
        return unexpected(posixFailure("无法原子提交分身目录。", name, moved.error().systemCode));
    return {};
}

Result<fs::FileIdentity> directoryIdentity(std::string_view name, int directoryFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("管理项目名称无效。", name));
    auto identity = fs::folderIdentityAt(directoryFd, name);
    // The reason is dropped: a missing entry and one that cannot be read give the same failure,
    // with the name as detail.
    if (!identity) return unexpected(structureFailure("分身独立数据目录无效。", std::string(name)));
    return *identity;
}

// `expected` is the identity recorded earlier, as `directoryIdentity` returns it, so a different
// folder now under the same name is not moved in its place.
Result<void> moveVerifiedDirectory(std::string_view name, fs::FileIdentity expected, int sourceFd,
                                   int destinationFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("管理项目名称无效。", name));
    auto moved = fs::moveVerifiedFolder(name, expected, sourceFd, destinationFd);
    if (moved) return {};
    // ESTALE stands for an identity that no longer matches, and is told apart from a move the
    // system refused.
    if (moved.error().systemCode == ESTALE)
        return unexpected(structureFailure("分身独立数据目录在恢复期间发生变化。", std::nullopt));
    return unexpected(posixFailure("无法安全移动管理项目。", name, moved.error().systemCode));
}

// Both names lie in the same folder. An existing `newName` is not replaced; the call fails and the
// detail names `oldName`.
Result<void> renameManagedItem(std::string_view oldName, std::string_view newName, int directoryFd) {
    if (!isValidComponentName(oldName) || !isValidComponentName(newName))
        return unexpected(validationFailure("管理项目名称无效。", std::nullopt));
    if (auto renamed = fs::renameWithoutReplacing(directoryFd, oldName, newName); !renamed)
        return unexpected(posixFailure("无法原子重命名管理项目。", oldName, renamed.error().systemCode));
    return {};
}

// An error becomes a failure; otherwise the file layer's flag is returned unchanged.
Result<bool> removeEmptyManagedDirectory(std::string_view name, int directoryFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("目录名称无效。", name));
    auto removed = fs::removeEmptyFolderAt(directoryFd, name);
    if (!removed) return unexpected(posixFailure("无法删除空的管理目录。", name, removed.error().systemCode));
    return *removed;
}

}  // namespace velmar::helper::SecureFileOperations
