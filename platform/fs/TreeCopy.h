#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/FileOps.h"
#include "platform/values/Expected.h"

// Copies of files and folder trees between open folders: contents (copy_file_range, holes
// kept), modes, owners (when run as root), times, symbolic links as links, extended
// attributes and access-control lists. Nothing in the source or the destination is followed;
// an entry in the way in the destination is replaced, a folder merged into. Run as root, a
// file is written only while an ordinary user could still take the room it needs (ENOSPC
// otherwise): the blocks kept for root stay free. A tree deeper than `maximumTreeDepth` is
// refused (ELOOP). Failures name the source path and carry the errno.
namespace velmar::fs {

// A user by the ids the kernel checks access with.
struct Reader {
    uid_t userID = 0;
    gid_t groupID = 0;
    std::vector<gid_t> groups;  // supplementary

    // Whether the mode bits let this user read the entry (and, for a folder, list and enter
    // it): the owner's bits for the owner, the group's for a member, the others' otherwise.
    bool mayRead(const struct stat& status) const;
};

// Sees the bytes of one regular file as the copy writes them, in pages of the observer's
// size, in order, on one thread (unless it takes them in any order).
class CopiedFileObserver {
public:
    virtual ~CopiedFileObserver() = default;
    // Page `index` of the file (all pages but the last are full), each exactly once.
    virtual void page(std::uint64_t index, const std::uint8_t* data, std::size_t size) = 0;
    // `size` bytes from the start of page `first`: the pages in turn (the copy reads a run
    // of them at once).
    virtual void pages(std::uint64_t first, const std::uint8_t* data, std::size_t size, std::size_t pageSize) {
        for (std::size_t at = 0; at < size; at += pageSize) page(first++, data + at, std::min(pageSize, size - at));
    }
    // A page of a sparse source that lies wholly in a hole: `size` zeros, not read.
    virtual void hole(std::uint64_t index, std::size_t size) = 0;
    // The copy is complete; `copy` is its status after the copy's last change to it.
    virtual void finished(const FileStatus& copy) = 0;
    // Whether page() and hole() may come on several threads at once and in any order: the
    // kernel then copies the file on one thread while its pages are read back from the copy,
    // as they land, and shown on every core.
    virtual bool takesPagesInAnyOrder() const { return false; }
    // Taken in any order, how many pages it would rather see in one call of pages(): those it
    // can take together in the time of fewer.
    virtual std::size_t pagesTogether() const { return 1; }
};

// Sees the regular files a copy writes. A file it takes in order is read through a buffer,
// page by page, instead of copied kernel to kernel, and its blocks of zeros are left as holes;
// one it takes in any order is copied by the kernel and shown from the copy. Called from the
// copy's threads.
class CopyObserver {
public:
    virtual ~CopyObserver() = default;
    virtual std::size_t pageSize() const = 0;
    // A regular file of `size` bytes and this mode is about to be copied; null leaves it to
    // the kernel.
    virtual std::unique_ptr<CopiedFileObserver> fileStarted(std::uint64_t size, mode_t mode) = 0;
};

struct TreeCopyOptions {
    // Leave out the quarantine attribute ("com.apple.quarantine").
    bool dropQuarantine = false;
    // Copy only what this user could read: every file and folder is checked on the descriptor
    // opened to copy it, and one the user could not read, or a device node, ends the copy
    // with EACCES.
    std::optional<Reader> readableBy;
    // Files are copied on this many threads beside the one walking the tree; folders get
    // their times and modes once everything in them is written.
    unsigned threads = 0;
    // Sees the bytes of every regular file; null copies them kernel to kernel.
    CopyObserver* observer = nullptr;
    // A file the observer sees is read (and, taken in order, written) this much at a time
    // (whole pages): one read or write a page cost a system call a page.
    std::size_t bytesPerRun = 256 * 1024;
};

// Copies the entry `name` of an open folder to `targetName` in another open folder.
Status copyEntryAt(int sourceFolderFd, const std::string& name, int targetFolderFd, const std::string& targetName,
                   const std::filesystem::path& shown, const TreeCopyOptions& options);

// Copies an open file or folder to `targetName` in an open folder. A folder must not hold
// the target folder (ELOOP).
Status copyOpenedEntry(int sourceFd, int targetFolderFd, const std::string& targetName,
                       const std::filesystem::path& shown, const TreeCopyOptions& options);

}  // namespace velmar::fs
