#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::fs {

// What statx tells of one entry, never following a final symbolic link unless asked.
struct FileStatus {
    std::uint32_t mode = 0;  // type and permission bits, as st_mode
    uid_t uid = 0;
    gid_t gid = 0;
    std::uint64_t size = 0;
    std::uint64_t linkCount = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modifiedSeconds = 0;
    std::uint32_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::uint32_t changedNanoseconds = 0;
    std::uint64_t allocatedBytes = 0;  // blocks * 512
    std::uint64_t attributes = 0;      // statx attribute flags (immutable, append-only, ...)
    // The mount the entry lies on, where the kernel tells it (a bind mount of the same file
    // system shares the device number but never the mount).
    std::optional<std::uint64_t> mountId;

    bool isDirectory() const;
    bool isRegular() const;
    bool isSymbolicLink() const;
    std::uint32_t permissions() const { return mode & 07777; }
};

// Device and inode: the identity of an entry, checked again before it is renamed or removed.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identityOf(const FileStatus& status) { return {status.device, status.inode}; }

// Errors carry the system's text (strerror) and errno.
Error systemError(int errorNumber);
Error systemError(std::string_view context, int errorNumber);

// statx relative to a folder descriptor (AT_FDCWD for the working folder).
Expected<FileStatus> statAt(int dirFd, const std::filesystem::path& path, bool followLinks = false);
Expected<FileStatus> statPath(const std::filesystem::path& path, bool followLinks = false);
Expected<FileStatus> statFd(int fd);

// renameat2 with RENAME_EXCHANGE: swaps two existing entries atomically.
Status exchangeAt(int fromDirFd, const std::filesystem::path& from, int toDirFd, const std::filesystem::path& to);
Status exchangePaths(const std::filesystem::path& first, const std::filesystem::path& second);
// renameat2 with RENAME_NOREPLACE: fails with EEXIST instead of replacing the target.
Status renameNoReplaceAt(int fromDirFd, const std::filesystem::path& from, int toDirFd,
                         const std::filesystem::path& to);

// Extended attributes. The system's names "com.apple.X" are stored as "user.com.apple.X";
// names that already carry a Linux namespace ("user.", "trusted.", "security.", "system.")
// are kept, and any other name is placed in "user.".
std::string storedAttributeName(std::string_view name);
// The inverse: "user.com.apple.X" reads as "com.apple.X"; "user.X" as "X"; others unchanged.
std::string systemAttributeName(std::string_view storedName);

// All functions below take system names and never follow a final symbolic link.
Expected<std::vector<std::string>> listAttributes(const std::filesystem::path& path);
Expected<std::vector<std::string>> listAttributes(int fd);
// The same for `name` in an open folder, without opening it. ENOSYS where the kernel cannot
// list relative to a folder (before Linux 6.13): the caller opens the entry instead.
Expected<std::vector<std::string>> listAttributesAt(int folderFd, const std::string& name);
// Whether `name` in an open folder carries the attribute, without opening it. ENOSYS where
// the kernel cannot read relative to a folder (before Linux 6.13).
Expected<bool> hasAttributeAt(int folderFd, const std::string& name, std::string_view attribute);
Expected<Bytes> getAttribute(const std::filesystem::path& path, std::string_view name);
Expected<Bytes> getAttribute(int fd, std::string_view name);
// No value when the file has no such attribute or its file system keeps none; that case
// builds no error text, as most files of a tree lack the attribute asked for.
Expected<std::optional<Bytes>> findAttribute(int fd, std::string_view name);
Status setAttribute(const std::filesystem::path& path, std::string_view name, const Bytes& value);
Status setAttribute(int fd, std::string_view name, const Bytes& value);
// lremovexattr / fremovexattr; removing an absent attribute is not an error.
Status removeAttribute(const std::filesystem::path& path, std::string_view name);
Status removeAttribute(int fd, std::string_view name);

// One entry of a folder: its name and its type as the listing gives it (a DT_* value of
// dirent; DT_UNKNOWN where the file system does not say).
struct FolderEntry {
    std::string name;
    unsigned char type = 0;
};

// Reads an open file from its current offset to its end; fails with EFBIG as soon as more
// than `maximumSize` bytes have come. With the size the file is expected to have (from its
// status), the bytes are read straight into a buffer of that size, without regrowing.
Expected<Bytes> readToEnd(int fd, std::uint64_t maximumSize = UINT64_MAX, std::uint64_t expectedSize = 0);

// Writes all the bytes to an open file, however many calls it takes.
Status writeAll(int fd, const Bytes& contents);

// Whether an atomic write flushes its contents to the disk before it takes the name. A flush
// also commits everything else the file system holds pending (after a large copy, all of its
// new files), so it is left out where losing the file in a crash is harmless: a file inside a
// copy that is itself not flushed and is verified before it is used, or a signature, whose
// loss or truncation its verification refuses.
enum class WriteDurability { flushed, unflushed };

// The name an atomic write of `target` works under until its rename: "." + the target's name
// + ".tmp-" + twelve random lower-case hexadecimal digits (two for each of six random bytes).
// Hidden, and never a name the target itself could have.
std::string temporaryNameFor(std::string_view target);
// Whether `name` is one that `temporaryNameFor(target)` makes: what a stopped write leaves.
bool isTemporaryNameFor(std::string_view target, std::string_view name);

// Reads a whole regular file (anything else at the path, a FIFO or a device, fails with EINVAL
// without being waited on); writes one atomically (a temporary file in the same folder,
// flushed unless told otherwise, then renamed over the target) with the given mode.
Expected<Bytes> readFile(const std::filesystem::path& path);
Status writeFileAtomically(const std::filesystem::path& path, const Bytes& contents, mode_t mode = 0644,
                           WriteDurability durability = WriteDurability::flushed);

}  // namespace velmar::fs
