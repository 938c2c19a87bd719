/*
 * Copies an open regular file into an open folder so that the target name shows either its old
 * entry or the finished copy. `copyFileAtomicallyAt` checks name, type and size, fills a temporary
 * file through `copyBytes`, sets the mode and renames. Failures after the temporary file exists go
 * through one lambda that removes it.
 */
#include "platform/fs/FileCopyAt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"

namespace velmar::fs {

namespace {

// These errors mean the kernel or this pair of files cannot do a range copy, so plain reads and
// writes may still work; others, such as ENOSPC, end the copy.
bool rangeCopyRefused(int errorNumber) {
    return errorNumber == EXDEV || errorNumber == ENOSYS || errorNumber == EINVAL || errorNumber == EOPNOTSUPP;
}

// Copies `size` bytes from the start of the source; the source's own offset is left alone.
int copyBytes(int sourceFd, int targetFd, off_t size) {
    off_t from = 0;
    bool useRange = true;
    while (from < size) {
        if (useRange) {
            // The kernel advances `from` itself and only a copy of it for the target, so both
            // offsets stay equal. After a refusal partway, the fallback carries on from the same
            // byte.
            off_t to = from;
            ssize_t n = ::copy_file_range(sourceFd, &from, targetFd, &to, static_cast<std::size_t>(size - from), 0);
            if (n > 0) continue;
            if (n == 0) return EIO;  // the source shrank under us
            if (errno == EINTR) continue;
            if (!rangeCopyRefused(errno)) return errno;
            useRange = false;
        }
        char buffer[1 << 16];
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - from, sizeof buffer));
        ssize_t got = ::pread(sourceFd, buffer, wanted, from);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return EIO;
        for (ssize_t done = 0; done < got;) {
            ssize_t written = ::pwrite(targetFd, buffer + done, static_cast<std::size_t>(got - done), from + done);
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += written;
        }
        from += got;
    }
    return 0;
}

}  // namespace

Status copyFileAtomicallyAt(int sourceFd, int folderFd, std::string_view name, mode_t mode,
                            std::uint64_t maximumSize) {
    const std::string target(name);
    // The name must be a single entry of the folder: a slash or ".." would lead outside it.
    if (target.empty() || target == "." || target == ".." || target.find('/') != std::string::npos)
        return unexpected(systemError(target, EINVAL));
    struct stat source{};
    if (::fstat(sourceFd, &source) != 0) return unexpected(systemError(target, errno));
    if (!S_ISREG(source.st_mode)) return unexpected(systemError(target, EINVAL));
    if (static_cast<std::uint64_t>(source.st_size) > maximumSize) return unexpected(systemError(target, EFBIG));

    const std::string temporary = temporaryNameFor(target);
    // Created with 0600 so that no other user can open the half-written copy; the wanted mode
    // comes by fchmod once the bytes are in, untouched by the umask.
    UniqueFd fd(::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return unexpected(systemError(target, errno));
    auto fail = [&](int errorNumber) -> Status {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return unexpected(systemError(target, errorNumber));
    };
    // The size is the one fstat gave, so bytes appended to the source during the copy are not
    // taken.
    if (int copied = copyBytes(sourceFd, fd.get(), source.st_size); copied != 0) return fail(copied);
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    fd.reset();
    if (::renameat(folderFd, temporary.c_str(), folderFd, target.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace velmar::fs
