/*
 * Lists, checks, moves and deletes file system entries relative to open folder descriptors, and
 * turns system errors into HelperFailure values. A name given by a caller must pass
 * isValidComponentName before it reaches a system call, so one call cannot climb out of its
 * folder. Deleting is recursive: removeManagedEntry hands a folder to removeManagedDirectory,
 * which empties it through its own descriptor and is entered again for each subfolder. A chain
 * must first be recorded by openVerifiedDirectoryChain before reopenVerifiedDirectoryChain can
 * compare against it. No state is kept here between calls; descriptors and recorded identities
 * carry what must still hold.
 */
#include "helper/uninstall/SecureFileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace velmar::helper::SecureFileOperations {

using protocol::HelperErrorCode;

namespace {

// A folder: "/", a chain component, a child folder, "." of an open folder for listing.
constexpr int directoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
// A management file. O_NONBLOCK keeps a FIFO planted under the name from blocking the open;
// it is cleared again once the entry proved to be a regular file.
constexpr int managementFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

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

// Gives a detail such as "a: File exists" for the name "a" and EEXIST, for failures whose error
// number is chosen by the code and not read from errno.
std::string joined(std::string_view name, int errorNumber) { return std::string(name) + ": " + std::strerror(errorNumber); }

// S_ISDIR masks out the type bits itself, so a full mode works here as well as the bare type bits
// an identity keeps.
bool isDirectoryMode(std::uint32_t mode) { return S_ISDIR(mode); }

// Opens "." of a folder and wraps it in a directory stream that owns the new descriptor.
DIR* openDirectoryStream(int directoryFd, int& errorNumber) {
    // Opening "." makes a fresh open file description with its own read position, so each listing
    // starts at the first entry and closedir leaves the caller's descriptor open. A dup would
    // share the position, and a second listing could then come back empty.
    int fd = ::openat(directoryFd, ".", directoryFlags);
    if (fd < 0) {
        errorNumber = errno;
        return nullptr;
    }
    DIR* stream = ::fdopendir(fd);
    // A failed fdopendir does not take over the descriptor, so it is closed here. errno is saved
    // first because close may overwrite it.
    if (!stream) {
        errorNumber = errno;
        ::close(fd);
    }
    return stream;
}

bool isDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

Result<void> removeDirectoryContents(int directoryFd);

}  // namespace

bool isValidComponentName(std::string_view name) {
    // The check is on the whole name, so "a..b" and "..." pass while "a/b" and ".." do not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

HelperFailure posixFailure(std::string_view message, std::optional<std::string_view> detail) {
    // errno is copied before any string is built, since an allocation could change it.
    int errorNumber = errno;
    return posixFailure(message, detail, errorNumber);
}

HelperFailure posixFailure(std::string_view message, std::optional<std::string_view> detail, int errorNumber) {
    // With the detail "a" and ENOENT the text becomes "a: No such file or directory"; without a
    // detail it is the system's text alone.
    std::string text = detail ? std::string(*detail) + ": " : std::string();
    text += std::strerror(errorNumber);
    return structureFailure(message, std::move(text));
}

HelperFailure directoryReadFailure(std::string_view message, int errorNumber) {
    HelperFailure failure = structureFailure(message, std::string(std::strerror(errorNumber)));
    // Starts from the structure failure and swaps only the code, so message and detail look the
    // same for a permission problem.
    if (errorNumber == EPERM || errorNumber == EACCES) failure.code = HelperErrorCode::diskAccessPermissionRequired;
    return failure;
}

Result<fs::UniqueFd> openChildDirectory(std::string_view name, int parentFd) {
    // O_NOFOLLOW guards only the last component of a path. A name such as "a/b" would let a link
    // at "a" be followed, so names with a slash must be refused before openat.
    if (!isValidComponentName(name)) return unexpected(validationFailure("目录名称无效。", name));
    fs::UniqueFd fd(::openat(parentFd, std::string(name).c_str(), directoryFlags));
    if (!fd) return unexpected(posixFailure("无法安全打开子目录。", name));
    return fd;
}

Result<std::vector<std::string>> directoryEntryNames(int directoryFd) {
    int errorNumber = 0;
    DIR* stream = openDirectoryStream(directoryFd, errorNumber);
    if (!stream) return unexpected(posixFailure("无法安全读取目录。", std::nullopt, errorNumber));
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        dirent* entry = ::readdir(stream);
        if (!entry) {
            if (errno != 0) {
                errorNumber = errno;
                ::closedir(stream);
                // The names gathered so far are dropped: a caller gets the full listing or a
                // failure, never a part that looks complete.
                return unexpected(posixFailure("无法安全枚举目录。", std::nullopt, errorNumber));
            }
            break;
        }
        if (!isDotEntry(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return names;
}

Result<bool> forEachDirectoryEntry(int directoryFd, const std::function<bool()>& shouldContinue,
                                   const std::function<bool(const std::string&)>& visitor) {
    int errorNumber = 0;
    DIR* stream = openDirectoryStream(directoryFd, errorNumber);
    if (!stream) return unexpected(directoryReadFailure("无法安全读取目录。", errorNumber));
    for (;;) {
        // shouldContinue is asked before and after each read, so a stop request that arrives
        // during a slow readdir takes effect before the visitor runs. For a folder listed as ".",
        // ".." and one file it is asked seven times: twice for each of the three entries and once
        // before the read that finds the end.
        if (!shouldContinue()) {
            ::closedir(stream);
            return false;
        }
        errno = 0;
        dirent* entry = ::readdir(stream);
        if (!entry) {
            // Saved before closedir, which may change errno.
            errorNumber = errno;
            ::closedir(stream);
            if (errorNumber != 0) return unexpected(directoryReadFailure("无法安全枚举目录。", errorNumber));
            return true;
        }
        if (!shouldContinue()) {
            ::closedir(stream);
            return false;
        }
        // Dot entries are skipped only after the second check, so they count as steps for
        // shouldContinue but never reach the visitor.
        if (isDotEntry(entry->d_name)) continue;
        if (!visitor(entry->d_name)) {
            ::closedir(stream);
            return false;
        }
    }
}

Result<std::filesystem::path> canonicalURL(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result, which must be released with free. Every
    // component of the path has to exist, otherwise this fails.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return unexpected(posixFailure("无法规范化安全路径。", path.string()));
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

bool UninstallIdentity::isDirectory() const { return isDirectoryMode(type); }

// The device comes in separately because it may have been mapped by a DeviceNumberFunction;
// status.device is not used here. The mode is split in two: a folder with mode 040755 gives type
// 040000 and permissions 0755.
UninstallIdentity UninstallIdentity::of(const fs::FileStatus& status, std::uint64_t device) {
    UninstallIdentity identity;
    identity.device = device;
    identity.inode = status.inode;
    identity.type = static_cast<std::uint16_t>(status.mode & S_IFMT);
    identity.permissions = static_cast<std::uint16_t>(status.mode & 07777);
    identity.userID = status.uid;
    identity.groupID = status.gid;
    identity.flags = static_cast<std::uint32_t>(status.attributes);
    identity.size = static_cast<std::int64_t>(status.size);
    identity.modificationSeconds = status.modifiedSeconds;
    identity.modificationNanoseconds = status.modifiedNanoseconds;
    identity.changeSeconds = status.changedSeconds;
    identity.changeNanoseconds = status.changedNanoseconds;
    return identity;
}

std::uint64_t unchangedDeviceNumber(const std::filesystem::path&, std::uint64_t device) { return device; }

Result<VerifiedDirectoryChain> openVerifiedDirectoryChain(const std::filesystem::path& path,
                                                          const DeviceNumberFunction& deviceNumber) {
    // Links in the given path are resolved once, here. The walk below then refuses links, so a
    // component replaced by a link after this point makes the open fail instead of leading
    // elsewhere.
    auto canonical = canonicalURL(path);
    if (!canonical) return unexpected(canonical.error());
    VerifiedDirectoryChain chain;
    chain.url = *canonical;
    // "/a/b" yields the components "a" and "b". The root itself is left out, so components and
    // identities keep the same length and index i means the same folder in both.
    for (const auto& component : *canonical)
        if (component != "/") chain.components.push_back(component.string());

    fs::UniqueFd previous(::open("/", directoryFlags));
    if (!previous) return unexpected(posixFailure("无法安全打开目录。", "/"));
    std::filesystem::path running = "/";
    for (const auto& component : chain.components) {
        running /= component;
        fs::UniqueFd next(::openat(previous.get(), component.c_str(), directoryFlags));
        if (!next) return unexpected(posixFailure("目录身份链包含符号链接或已变化。", running.string()));
        auto status = fs::statFd(next.get());
        if (!status)
            return unexpected(posixFailure("无法读取目录身份链。", running.string(), status.error().systemCode));
        if (!status->isDirectory()) return unexpected(validationFailure("目录身份链类型无效。", running.string()));
        // The status is read from the opened descriptor, not from the path, so the identity
        // belongs to the very folder in which the next component is opened.
        chain.identities.push_back(UninstallIdentity::of(*status, deviceNumber(running, status->device)));
        // Closes the parent's descriptor; at most two descriptors of the chain are open at a time.
        previous = std::move(next);
    }
    return chain;
}

Result<fs::UniqueFd> reopenVerifiedDirectoryChain(const VerifiedDirectoryChain& chain,
                                                  const DeviceNumberFunction& deviceNumber) {
    fs::UniqueFd previous(::open("/", directoryFlags));
    if (!previous) return unexpected(posixFailure("无法安全打开目录。", "/"));
    std::filesystem::path running = "/";
    // Walks the recorded components, not the url, and does not call realpath again: resolving anew
    // could accept a different folder. A chain without components gives the descriptor of "/".
    for (std::size_t i = 0; i < chain.components.size(); ++i) {
        running /= chain.components[i];
        fs::UniqueFd next(::openat(previous.get(), chain.components[i].c_str(), directoryFlags));
        if (!next) return unexpected(posixFailure("卸载目录身份链已移动或被替换。", running.string()));
        auto status = fs::statFd(next.get());
        if (!status)
            return unexpected(
                posixFailure("无法重新读取卸载目录身份链。", running.string(), status.error().systemCode));
        auto current = UninstallIdentity::of(*status, deviceNumber(running, status->device));
        // The index test comes first, so a chain with fewer identities than components is refused
        // and not read past its end. The lenient comparison is needed because ordinary work inside
        // a folder changes its times.
        if (i >= chain.identities.size() || !identitiesMatch(current, chain.identities[i], true) ||
            !status->isDirectory())
            return unexpected(validationFailure("卸载目录身份链已变化。", running.string()));
        previous = std::move(next);
    }
    return previous;
}

bool identitiesMatch(const UninstallIdentity& current, const UninstallIdentity& recorded, bool lenientForDirectories) {
    // Creating or deleting an entry changes a folder's size and times, so those are left out when
    // both sides are folders. A permission change from 0755 to 0700 still counts as a mismatch.
    // Anything that is not a folder on both sides gets the full comparison, even when leniency was
    // asked for.
    if (lenientForDirectories && current.isDirectory() && recorded.isDirectory()) {
        return current.device == recorded.device && current.inode == recorded.inode && current.type == recorded.type &&
               current.permissions == recorded.permissions && current.userID == recorded.userID &&
               current.groupID == recorded.groupID && current.flags == recorded.flags;
    }
    return current == recorded;
}

// --- Managed items -----------------------------------------------------------------------

Result<bool> removeManagedEntry(std::string_view name, int parentFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("文件名称无效。", name));
    auto status = fs::statAt(parentFd, std::string(name));
    if (!status) {
        // Only ENOENT means "nothing was there"; any other error is a failure, so false never
        // hides an entry that could not be examined.
        if (status.error().systemCode == ENOENT) return false;
        return unexpected(posixFailure("无法安全检查管理路径。", name, status.error().systemCode));
    }
    if (status->isDirectory()) {
        // The folder branch neither freezes writes nor passes callbacks; a caller who needs those
        // must call removeManagedDirectory directly.
        auto removed = removeManagedDirectory(name, parentFd, false);
        if (!removed) return unexpected(removed.error());
        return true;
    }
    // Flag 0: a symbolic link is removed itself, never what it points to.
    if (::unlinkat(parentFd, std::string(name).c_str(), 0) != 0)
        return unexpected(posixFailure("无法安全删除管理路径。", name));
    return true;
}

namespace {

// Reads all names before deleting, so the listing is not disturbed by its own removals. The first
// failure ends the work, and entries already removed stay removed. Subfolders go back through
// removeManagedDirectory, whose descriptor stays open until that subfolder is done, so open
// descriptors grow with the depth.
Result<void> removeDirectoryContents(int directoryFd) {
    auto names = directoryEntryNames(directoryFd);
    if (!names) return unexpected(names.error());
    for (const auto& child : *names) {
        auto status = fs::statAt(directoryFd, child);
        if (!status) return unexpected(posixFailure("无法安全检查目录内容。", child, status.error().systemCode));
        if (status->isDirectory()) {
            auto removed = removeManagedDirectory(child, directoryFd, false);
            if (!removed) return removed;
        } else if (::unlinkat(directoryFd, child.c_str(), 0) != 0) {
            return unexpected(posixFailure("无法安全删除目录内容。", child));
        }
    }
    return {};
}

// Empties the opened folder and removes its name from the parent, provided the name still
// refers to the folder that was opened.
Result<void> emptyAndRemove(std::string_view name, int parentFd, int directoryFd, fs::FileIdentity reference,
                            const DirectoryCallback& beforeRemovalAttempt) {
    const std::string entry(name);
    constexpr int attempts = 3;
    // Each pass lists the folder again and calls beforeRemovalAttempt again, so that callback must
    // bear up to three calls. ENOTEMPTY on the first or second pass leads to another one; on the
    // third it is reported.
    for (int pass = 0; pass < attempts; ++pass) {
        auto emptied = removeDirectoryContents(directoryFd);
        if (!emptied) return emptied;
        if (beforeRemovalAttempt) {
            auto hooked = beforeRemovalAttempt(directoryFd);
            if (!hooked) return hooked;
        }
        auto current = fs::statAt(parentFd, entry);
        // Emptying worked on the descriptor, but the final removal goes by name. If another folder
        // now bears that name, its inode differs from the reference and the removal stops.
        if (!current || fs::identityOf(*current) != reference || !current->isDirectory())
            return unexpected(validationFailure("删除目录身份已变化。", name));
        if (::unlinkat(parentFd, entry.c_str(), AT_REMOVEDIR) == 0) return {};
        int errorNumber = errno;
        // Entries that appeared meanwhile get another pass.
        if (errorNumber == ENOTEMPTY && pass + 1 < attempts) continue;
        return unexpected(posixFailure("无法安全删除管理目录。", name, errorNumber));
    }
    return {};
}

}  // namespace

// Opens the folder, records its identity, optionally freezes it, runs the inspection and then
// empties and removes it. The order matters: the identity must be taken from the opened descriptor
// before anything changes, and the inspection sees the folder after the freeze but before the
// first deletion.
Result<void> removeManagedDirectory(std::string_view name, int parentFd, bool freezesWrites,
                                    const DirectoryCallback& inspectOpenedDirectory,
                                    const DirectoryCallback& beforeRemovalAttempt) {
    auto opened = openChildDirectory(name, parentFd);
    if (!opened) return unexpected(opened.error());
    // Borrowed from `opened`, which keeps the descriptor open until the function returns,
    // including for the permission restore at the end.
    const int fd = opened->get();
    auto reference = fs::statFd(fd);
    if (!reference) return unexpected(posixFailure("无法读取管理目录身份。", name, reference.error().systemCode));

    std::optional<mode_t> keptMode;
    // Without root privileges, clearing the write bits would also take away this process's own
    // right to remove the entries, so the freeze is skipped.
    if (freezesWrites && ::geteuid() == 0) {
        auto current = fs::statFd(fd);
        if (!current) return unexpected(posixFailure("无法读取管理目录权限。", name, current.error().systemCode));
        mode_t mode = current->mode & 07777;
        // Clears the write bits for owner, group and others and keeps the rest: 0775 becomes 0555,
        // and 01777 becomes 01555.
        if (::fchmod(fd, mode & 07555) != 0) return unexpected(posixFailure("无法冻结管理目录写入。", name));
        keptMode = mode;
    }

    // Starts as success, so without an inspection the removal runs straight away; a failed
    // inspection skips it and still reaches the restore below.
    Result<void> result;
    if (inspectOpenedDirectory) result = inspectOpenedDirectory(fd);
    if (result) result = emptyAndRemove(name, parentFd, fd, fs::identityOf(*reference), beforeRemovalAttempt);

    // Works through the descriptor, so the mode is restored even when the folder was renamed
    // meanwhile. If the restore fails too, its failure replaces the first one.
    if (!result && keptMode && ::fchmod(fd, *keptMode) != 0)
        return unexpected(posixFailure("删除失败且无法恢复管理目录权限。", name));
    return result;
}

Result<Bytes> readManagementFile(std::string_view name, int directoryFd, std::uint64_t maximumSize) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("文件名称无效。", name));
    fs::UniqueFd fd(::openat(directoryFd, std::string(name).c_str(), managementFileFlags));
    if (!fd) return unexpected(posixFailure("无法安全读取管理文件。", name));
    // Type and size are read from the open descriptor, so they describe the same file that is read
    // below, whatever happens to the name.
    auto status = fs::statFd(fd.get());
    if (!status) return unexpected(structureFailure("管理文件类型或大小无效。", joined(name, status.error().systemCode)));
    if (!status->isRegular()) return unexpected(structureFailure("管理文件类型或大小无效。", joined(name, EINVAL)));
    // A file of exactly maximumSize bytes is still accepted.
    if (status->size > maximumSize) return unexpected(structureFailure("管理文件类型或大小无效。", joined(name, EFBIG)));
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // A file that grows past the limit while it is read is refused like a large one.
    auto contents = fs::readToEnd(fd.get(), maximumSize);
    if (!contents && contents.error().systemCode == EFBIG)
        return unexpected(structureFailure("管理文件类型或大小无效。", joined(name, EFBIG)));
    // A read error is the system's own, passed on as such.
    if (!contents) return unexpected(HelperFailure::fromPlatformError(contents.error()));
    return std::move(*contents);
}

Result<void> commitDirectory(std::string_view name, int sourceFd, int destinationFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("目录名称无效。", name));
    const std::string entry(name);
    // Unlike the no-replace renames below, renameat may take the place of an empty folder with the
    // same name in the destination; a non-empty one makes it fail. Both folders must be on the
    // same file system.
    if (::renameat(sourceFd, entry.c_str(), destinationFd, entry.c_str()) != 0)
        return unexpected(posixFailure("无法原子提交分身目录。", name));
    return {};
}

Result<fs::FileIdentity> directoryIdentity(std::string_view name, int directoryFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("管理项目名称无效。", name));
    auto status = fs::statAt(directoryFd, std::string(name));
    // A missing entry, an unreadable one and one that is not a folder all give the same failure,
    // with the name as detail.
    if (!status || !status->isDirectory())
        return unexpected(structureFailure("分身独立数据目录无效。", std::string(name)));
    return fs::identityOf(*status);
}

Result<void> moveVerifiedDirectory(std::string_view name, fs::FileIdentity expected, int sourceFd,
                                   int destinationFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("管理项目名称无效。", name));
    auto changed = [] { return structureFailure("分身独立数据目录在恢复期间发生变化。", std::nullopt); };
    auto before = directoryIdentity(name, sourceFd);
    // A folder that is gone and one with another identity are reported alike, as a change; nothing
    // has been moved yet.
    if (!before || *before != expected) return unexpected(changed());
    const std::string entry(name);
    auto moved = fs::renameNoReplaceAt(sourceFd, entry, destinationFd, entry);
    if (!moved) return unexpected(posixFailure("无法安全移动管理项目。", name, moved.error().systemCode));
    // The rename goes by name, so the folder could have been swapped after the first check.
    // Looking again at the destination shows what was really moved; on a mismatch it is moved
    // back, and the result of that attempt is not reported.
    auto after = directoryIdentity(name, destinationFd);
    if (!after || *after != expected) {
        (void)fs::renameNoReplaceAt(destinationFd, entry, sourceFd, entry);
        if (!after) return unexpected(after.error());
        return unexpected(changed());
    }
    return {};
}

Result<void> renameManagedItem(std::string_view oldName, std::string_view newName, int directoryFd) {
    // Either name may be the bad one; the failure carries no detail to tell which.
    if (!isValidComponentName(oldName) || !isValidComponentName(newName))
        return unexpected(validationFailure("管理项目名称无效。", std::nullopt));
    const std::string from(oldName), to(newName);
    // Gives a taken name its own "File exists" detail. When the status cannot be read, for
    // whatever reason, the rename below decides.
    if (fs::statAt(directoryFd, to)) return unexpected(structureFailure("无法原子重命名管理项目。", joined(oldName, EEXIST)));
    // RENAME_NOREPLACE closes the window between the check above and the rename.
    auto renamed = fs::renameNoReplaceAt(directoryFd, from, directoryFd, to);
    if (!renamed) return unexpected(posixFailure("无法原子重命名管理项目。", oldName, renamed.error().systemCode));
    return {};
}

Result<bool> removeEmptyManagedDirectory(std::string_view name, int directoryFd) {
    if (!isValidComponentName(name)) return unexpected(validationFailure("目录名称无效。", name));
    // AT_REMOVEDIR makes the kernel refuse a folder with entries, so no separate emptiness check,
    // which could be outdated by the time of removal, is needed.
    if (::unlinkat(directoryFd, std::string(name).c_str(), AT_REMOVEDIR) == 0) return true;
    // A file or link under the name gives ENOTDIR, which is a failure and not false.
    if (errno == ENOENT || errno == ENOTEMPTY) return false;
    return unexpected(posixFailure("无法删除空的管理目录。", name));
}

}  // namespace velmar::helper::SecureFileOperations
