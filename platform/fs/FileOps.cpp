/*
 * Wraps Linux file calls so that failures come back as Error values carrying errno. Status queries
 * meet in `statAt`; attribute lists and values are fetched through `readSized`, with names
 * translated between their stored and system forms. `writeFileAtomically` joins the temporary
 * name, `writeAll` and a rename into one replacement, and `readFile` checks the opened file before
 * `readToEnd` takes its bytes. The functions share no state but errno, which has to be read before
 * another call can change it.
 */
#include "platform/fs/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/values/SecureRandom.h"
#include "platform/values/Try.h"

namespace velmar::fs {

bool FileStatus::isDirectory() const { return S_ISDIR(mode); }
bool FileStatus::isRegular() const { return S_ISREG(mode); }
bool FileStatus::isSymbolicLink() const { return S_ISLNK(mode); }

Error systemError(int errorNumber) { return Error{std::strerror(errorNumber), errorNumber}; }

Error systemError(std::string_view context, int errorNumber) {
    return Error{std::string(context) + ": " + std::strerror(errorNumber), errorNumber};
}

namespace {

// Older headers lack it; kernels before 5.8 leave it out of the answer's mask.
#ifndef STATX_MNT_ID
constexpr unsigned STATX_MNT_ID = 0x00001000U;
#endif

FileStatus fromStatx(const struct statx& info) {
    FileStatus status;
    status.mode = info.stx_mode;
    status.uid = info.stx_uid;
    status.gid = info.stx_gid;
    status.size = info.stx_size;
    status.linkCount = info.stx_nlink;
    status.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    status.inode = info.stx_ino;
    status.modifiedSeconds = info.stx_mtime.tv_sec;
    status.modifiedNanoseconds = info.stx_mtime.tv_nsec;
    status.changedSeconds = info.stx_ctime.tv_sec;
    status.changedNanoseconds = info.stx_ctime.tv_nsec;
    status.allocatedBytes = info.stx_blocks * 512;
    status.attributes = info.stx_attributes;
    // The mount is filled in only when the kernel's mask says it answered; otherwise it stays
    // empty, so a caller cannot mistake 0 for a mount.
    if (info.stx_mask & STATX_MNT_ID) status.mountId = info.stx_mnt_id;
    return status;
}

constexpr unsigned statxMask = STATX_BASIC_STATS | STATX_MNT_ID;

bool hasLinuxNamespace(std::string_view name) {
    return name.starts_with("user.") || name.starts_with("trusted.") || name.starts_with("security.") ||
           name.starts_with("system.");
}

// The kernel returns names one after another, each ended by a NUL: "user.a\0security.b\0" gives
// "a" and "security.b". A last name without its NUL is still taken, and empty ones are skipped.
std::vector<std::string> splitAttributeList(const std::string& buffer) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < buffer.size()) {
        auto end = buffer.find('\0', start);
        if (end == std::string::npos) end = buffer.size();
        if (end > start) names.push_back(systemAttributeName(std::string_view(buffer).substr(start, end - start)));
        start = end + 1;
    }
    return names;
}

// The xattr calls share one shape: ask for the size, then read; retry if it grew.
template <class Call>
Expected<std::string> readSized(Call call) {
    // The value can grow between the two calls: sized at 10 bytes and then 20 long, it fails with
    // ERANGE and is asked for again. Four rounds bound the loop when another process keeps
    // changing it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = call(nullptr, 0);
        if (size < 0) return unexpected(systemError(errno));
        std::string buffer(static_cast<std::size_t>(size), '\0');
        // An empty value must return here: a second call with size 0 would only ask for the size
        // again.
        if (size == 0) return buffer;
        ssize_t got = call(buffer.data(), buffer.size());
        if (got >= 0) {
            // The value may also have shrunk since it was sized, so the buffer is cut to what
            // came.
            buffer.resize(static_cast<std::size_t>(got));
            return buffer;
        }
        if (errno != ERANGE) return unexpected(systemError(errno));
    }
    return unexpected(systemError(ERANGE));
}

// Reads errno, so it has to be given the system call's result directly, with nothing in between.
Status statusOf(int result) {
    if (result != 0) return unexpected(systemError(errno));
    return {};
}

// ENODATA means the attribute was already absent, which is the state a removal wants, so it counts
// as success.
Status ignoringMissingAttribute(int result) {
    if (result != 0 && errno != ENODATA) return unexpected(systemError(errno));
    return {};
}

}  // namespace

Expected<FileStatus> statAt(int dirFd, const std::filesystem::path& path, bool followLinks) {
    struct statx info {};
    int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    // With this flag an empty path means `dirFd` itself; without it statx would fail with ENOENT.
    // `statFd` relies on this.
    if (path.empty()) flags |= AT_EMPTY_PATH;
    if (::statx(dirFd, path.c_str(), flags, statxMask, &info) != 0) return unexpected(systemError(errno));
    return fromStatx(info);
}

Expected<FileStatus> statPath(const std::filesystem::path& path, bool followLinks) {
    return statAt(AT_FDCWD, path, followLinks);
}

Expected<FileStatus> statFd(int fd) { return statAt(fd, "", false); }

Status exchangeAt(int fromDirFd, const std::filesystem::path& from, int toDirFd, const std::filesystem::path& to) {
    // Both entries must exist: if either is missing the call fails and neither name changes.
    return statusOf(::renameat2(fromDirFd, from.c_str(), toDirFd, to.c_str(), RENAME_EXCHANGE));
}

Status exchangePaths(const std::filesystem::path& first, const std::filesystem::path& second) {
    return exchangeAt(AT_FDCWD, first, AT_FDCWD, second);
}

Status renameNoReplaceAt(int fromDirFd, const std::filesystem::path& from, int toDirFd,
                         const std::filesystem::path& to) {
    return statusOf(::renameat2(fromDirFd, from.c_str(), toDirFd, to.c_str(), RENAME_NOREPLACE));
}

// "com.apple.X" becomes "user.com.apple.X", while "security.X" stays as it is. The prefix is
// needed because Linux refuses attribute names outside its namespaces.
std::string storedAttributeName(std::string_view name) {
    if (hasLinuxNamespace(name)) return std::string(name);
    return "user." + std::string(name);
}

std::string systemAttributeName(std::string_view storedName) {
    if (storedName.starts_with("user.")) return std::string(storedName.substr(5));
    return std::string(storedName);
}

Expected<std::vector<std::string>> listAttributes(const std::filesystem::path& path) {
    auto list = VELMAR_TRY(
        readSized([&](char* buffer, std::size_t size) { return ::llistxattr(path.c_str(), buffer, size); }));
    return splitAttributeList(list);
}

Expected<std::vector<std::string>> listAttributes(int fd) {
    auto list = VELMAR_TRY(readSized([&](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); }));
    return splitAttributeList(list);
}

// The kernel's number for listxattrat, which the C library does not wrap yet: one number for
// every architecture since the table was unified.
#if !defined(SYS_listxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define SYS_listxattrat 465
#endif

Expected<std::vector<std::string>> listAttributesAt(int folderFd, const std::string& name) {
#ifdef SYS_listxattrat
    // The raw call keeps the convention of the wrapped ones, -1 with errno, so `readSized` can
    // drive it too. A kernel without it answers ENOSYS, the same error as the build that has no
    // number for it.
    auto list = VELMAR_TRY(readSized([&](char* buffer, std::size_t size) {
        return static_cast<ssize_t>(
            ::syscall(SYS_listxattrat, folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, buffer, size));
    }));
    return splitAttributeList(list);
#else
    (void)folderFd;
    (void)name;
    return unexpected(systemError(ENOSYS));
#endif
}

// getxattrat (Linux 6.13; one number on every architecture since the table was unified), with
// the kernel's argument block, which the C library does not declare yet.
#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define SYS_getxattrat 464
#endif

Expected<bool> hasAttributeAt(int folderFd, const std::string& name, std::string_view attribute) {
#ifdef SYS_getxattrat
    struct {
        std::uint64_t value;
        std::uint32_t size;
        std::uint32_t flags;
    } arguments{0, 0, 0};
    // The zero size in the block asks only for the value's length, so no value is copied: any
    // result from 0 up means the attribute is there, even when it is empty.
    const auto stored = storedAttributeName(attribute);
    if (::syscall(SYS_getxattrat, folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, stored.c_str(), &arguments,
                  sizeof arguments) >= 0)
        return true;
    // A file system that keeps no attributes gives the same answer as a file without this one;
    // other errors are passed on, so false is a definite answer.
    if (errno == ENODATA || errno == ENOTSUP) return false;
    return unexpected(systemError(errno));
#else
    (void)folderFd;
    (void)name;
    (void)attribute;
    return unexpected(systemError(ENOSYS));
#endif
}

// Unlike `findAttribute`, a missing attribute is an error here, with ENODATA as its code.
Expected<Bytes> getAttribute(const std::filesystem::path& path, std::string_view name) {
    auto stored = storedAttributeName(name);
    auto value = VELMAR_TRY(readSized(
        [&](char* buffer, std::size_t size) { return ::lgetxattr(path.c_str(), stored.c_str(), buffer, size); }));
    return bytesOf(value);
}

Expected<Bytes> getAttribute(int fd, std::string_view name) {
    auto stored = storedAttributeName(name);
    auto value = VELMAR_TRY(
        readSized([&](char* buffer, std::size_t size) { return ::fgetxattr(fd, stored.c_str(), buffer, size); }));
    return bytesOf(value);
}

Expected<std::optional<Bytes>> findAttribute(int fd, std::string_view name) {
    auto stored = storedAttributeName(name);
    // This size query settles the common case of a missing attribute before `readSized` could
    // build an error. Any other failure falls through and is reported by the read below.
    if (::fgetxattr(fd, stored.c_str(), nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP))
        return std::optional<Bytes>();
    auto value =
        readSized([&](char* buffer, std::size_t size) { return ::fgetxattr(fd, stored.c_str(), buffer, size); });
    if (!value) {
        // The attribute can be removed between the query and the read; that also counts as not
        // there. One that is present but empty gives an empty value, not none.
        if (value.error().systemCode == ENODATA) return std::optional<Bytes>();
        return unexpected(value.error());
    }
    return std::optional<Bytes>(bytesOf(*value));
}

Status setAttribute(const std::filesystem::path& path, std::string_view name, const Bytes& value) {
    auto stored = storedAttributeName(name);
    // Flags of 0 create the attribute or replace its value, whichever applies.
    return statusOf(::lsetxattr(path.c_str(), stored.c_str(), value.data(), value.size(), 0));
}

Status setAttribute(int fd, std::string_view name, const Bytes& value) {
    auto stored = storedAttributeName(name);
    return statusOf(::fsetxattr(fd, stored.c_str(), value.data(), value.size(), 0));
}

Status removeAttribute(const std::filesystem::path& path, std::string_view name) {
    return ignoringMissingAttribute(::lremovexattr(path.c_str(), storedAttributeName(name).c_str()));
}

Status removeAttribute(int fd, std::string_view name) {
    return ignoringMissingAttribute(::fremovexattr(fd, storedAttributeName(name).c_str()));
}

Expected<Bytes> readToEnd(int fd, std::uint64_t maximumSize, std::uint64_t expectedSize) {
    // One byte beyond the expected size: the read that finds the end, or the growth, fits.
    // Without one, a small start that doubles: most files read this way are small.
    constexpr std::uint64_t firstGuess = 4095;
    // An expected size of 100 gives 101 bytes: the first read can take all 100 and the next finds
    // the end in the spare byte. The limit caps the buffer too, so a wrong expected size cannot
    // make it huge, and UINT64_MAX - 1 keeps the added one from wrapping to 0.
    Bytes contents(static_cast<std::size_t>(
        std::min(expectedSize > 0 ? expectedSize : firstGuess, std::min(maximumSize, UINT64_MAX - 1)) + 1));
    std::size_t filled = 0;
    for (;;) {
        // A full buffer has to grow before the read: a read of 0 bytes returns 0 and would pass
        // for the end of the file. With no expected size it goes from 4096 to 8192 and so on.
        if (filled == contents.size()) contents.resize(contents.size() * 2);
        ssize_t got = ::read(fd, contents.data() + filled, contents.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return unexpected(systemError(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        // Checked after each read, so a file that grows or misstates its size is still stopped:
        // with a limit of 10, the eleventh byte fails.
        if (filled > maximumSize) return unexpected(systemError(EFBIG));
    }
    contents.resize(filled);
    return contents;
}

Expected<Bytes> readFile(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO or a device under the name must not stall the reader; only a file is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return unexpected(systemError(errno));
    // The type is taken from the open descriptor, not from the path, so the file checked is the
    // file read even if the name is replaced meanwhile.
    auto status = statFd(fd.get());
    if (!status) return unexpected(status.error());
    if (!status->isRegular()) return unexpected(systemError(EINVAL));
    return readToEnd(fd.get());
}

// A write may take only part of the bytes, so each round continues after those already written. On
// failure the file keeps that part; `writeFileAtomically` removes it with its temporary file.
Status writeAll(int fd, const Bytes& contents) {
    std::size_t written = 0;
    while (written < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(systemError(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

constexpr std::string_view temporaryMarker = ".tmp-";
constexpr std::size_t temporaryRandomBytes = 6;
constexpr char hexadecimalDigits[] = "0123456789abcdef";

}  // namespace

// For "a.txt" the name is ".a.txt.tmp-" and twelve digits. The random part keeps writers of the
// same target apart, and the callers' O_EXCL makes a collision fail instead of sharing a file.
std::string temporaryNameFor(std::string_view target) {
    std::string name = "." + std::string(target) + std::string(temporaryMarker);
    for (auto octet : secureRandomBytes(temporaryRandomBytes)) {
        name += hexadecimalDigits[octet >> 4];
        name += hexadecimalDigits[octet & 0x0f];
    }
    return name;
}

bool isTemporaryNameFor(std::string_view target, std::string_view name) {
    const std::size_t prefixSize = 1 + target.size() + temporaryMarker.size();
    // The length is compared first, which keeps the substr calls below in range. For "a.txt" the
    // prefix is 1 + 5 + 5 = 11 characters and the whole name 23.
    if (name.size() != prefixSize + 2 * temporaryRandomBytes || !name.starts_with('.') ||
        name.substr(1, target.size()) != target || name.substr(1 + target.size(), temporaryMarker.size()) != temporaryMarker)
        return false;
    return std::ranges::all_of(name.substr(prefixSize),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Status writeFileAtomically(const std::filesystem::path& path, const Bytes& contents, mode_t mode,
                           WriteDurability durability) {
    auto folder = path.parent_path();
    // A bare file name has no parent path; "." keeps the temporary file in the working folder. It
    // must share the target's folder, as a rename cannot cross file systems.
    if (folder.empty()) folder = ".";
    auto temporary = folder / temporaryNameFor(path.filename().string());

    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return unexpected(systemError(errno));
    // Takes the error number by value, so the unlink cannot overwrite the errno being reported.
    auto fail = [&](int errorNumber) -> Status {
        ::unlink(temporary.c_str());
        return unexpected(systemError(errorNumber));
    };
    if (auto written = writeAll(fd.get(), contents); !written) return fail(written.error().systemCode);
    // The mode given to open is narrowed by the umask; fchmod sets it exactly.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    // The flush comes before the rename, so that the name does not point at contents still missing
    // from the disk after a crash. A failed flush leaves the old target in place.
    if (durability == WriteDurability::flushed && ::fsync(fd.get()) != 0) return fail(errno);
    fd.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace velmar::fs
