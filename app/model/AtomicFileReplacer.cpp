/*
 * Writes bytes into a new file beside the target and then renames it into place. `replace` opens
 * the folder once and creates, renames and removes entries relative to that descriptor, so that
 * the steps stay in one folder even if its path changes meanwhile. Writing, flushing and renaming
 * go through `writing_`; opening, closing and unlinking call the system directly.
 */
#include "app/model/AtomicFileReplacer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"

namespace velmar::app {

Expected<std::size_t> SystemFileWriting::write(int fd, const char* data, std::size_t size) {
    // A signal that arrives before a byte is written gives EINTR, which is retried rather than
    // reported.
    for (;;) {
        ssize_t written = ::write(fd, data, size);
        if (written >= 0) return static_cast<std::size_t>(written);
        if (errno != EINTR) return unexpected(fs::systemError(errno));
    }
}

Status SystemFileWriting::flush(int fd) {
    if (::fsync(fd) != 0) return unexpected(fs::systemError(errno));
    return {};
}

Status SystemFileWriting::rename(int folderFd, const std::string& from, const std::string& to) {
    if (::renameat(folderFd, from.c_str(), folderFd, to.c_str()) != 0) return unexpected(fs::systemError(errno));
    return {};
}

Status AtomicFileReplacer::replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode) const {
    // A bare file name has no parent path, so "." stands for the current folder.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string targetName = target.filename().string();
    fs::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) return unexpected(fs::systemError(errno));

    std::string temporaryName;
    fs::UniqueFd fd;
    // O_EXCL refuses a name already taken, and only that failure draws another name, up to eight
    // times.
    for (int attempt = 0; !fd && attempt < 8; ++attempt) {
        temporaryName = fs::temporaryNameFor(targetName);
        fd.reset(::openat(folderFd.get(), temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode));
        if (!fd && errno != EEXIST) return unexpected(fs::systemError(errno));
    }
    if (!fd) return unexpected(fs::systemError(EEXIST));

    // The error is built before this runs, so closing and unlinking cannot change the errno it
    // came from.
    auto discard = [&](Error error) -> Status {
        fd.reset();
        ::unlinkat(folderFd.get(), temporaryName.c_str(), 0);
        return unexpected(std::move(error));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto written = writing_->write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (!written) return discard(written.error());
        // With bytes left, a write that takes none would repeat this loop forever, so it counts as
        // an I/O error.
        if (*written == 0) return discard(fs::systemError(EIO));
        done += *written;
    }
    if (auto flushed = writing_->flush(fd.get()); !flushed) return discard(flushed.error());
    // `release` gives up ownership first, so `discard` does not close the same descriptor number
    // twice.
    if (::close(fd.release()) != 0) return discard(fs::systemError(errno));
    if (auto renamed = writing_->rename(folderFd.get(), temporaryName, targetName); !renamed)
        return discard(renamed.error());
    (void)writing_->flush(folderFd.get());
    return {};
}

}  // namespace velmar::app
