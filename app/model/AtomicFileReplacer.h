#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/values/Expected.h"

namespace velmar::app {

// The system calls that put a file's bytes on disk, behind one interface so that tests can
// make any of them fail (a write after so many bytes, the flush, the rename).
class FileWriting {
public:
    virtual ~FileWriting() = default;
    // One write: how many of the bytes it took (possibly fewer than given), or the error.
    virtual Expected<std::size_t> write(int fd, const char* data, std::size_t size) = 0;
    // Flushes a file's or a folder's data to the disk.
    virtual Status flush(int fd) = 0;
    // Renames an entry of an open folder over another one of the same folder.
    virtual Status rename(int folderFd, const std::string& from, const std::string& to) = 0;
};

// The calls of this system.
class SystemFileWriting final : public FileWriting {
public:
    Expected<std::size_t> write(int fd, const char* data, std::size_t size) override;
    Status flush(int fd) override;
    Status rename(int folderFd, const std::string& from, const std::string& to) override;
};

// Replaces a file in one step: the bytes go to a new file in the same folder, which is
// flushed and renamed over the target, then the folder is flushed. A reader, or the next
// start after a crash, finds the old file or the new one, never a mixture. A failure
// before the rename removes the new file and leaves the target as it was; once the rename
// is done the replacement counts as made (a failed flush of the folder is not reported,
// since the caller could do nothing about a file that is already in place).
class AtomicFileReplacer {
public:
    explicit AtomicFileReplacer(std::shared_ptr<FileWriting> writing = std::make_shared<SystemFileWriting>())
        : writing_(std::move(writing)) {}

    // The folder must exist; a new file gets `mode` less the process's umask.
    Status replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644) const;

private:
    std::shared_ptr<FileWriting> writing_;
};

}  // namespace velmar::app
