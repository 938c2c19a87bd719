/*
 * Makes, counts and removes a chain of nested folders, holding at most two folder descriptors per
 * walk. Each step opens the child relative to the current folder, so no path grows with the depth.
 * The depth is not stored: counting and removal find the bottom by descending until no child
 * opens.
 */
#include "tests/support/FolderChain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace velmar::testing {

namespace {

constexpr char chainName[] = "d";
// O_NOFOLLOW with O_DIRECTORY makes a link or plain file named like a level end the walk.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int openTop(const std::filesystem::path& top) {
    int fd = ::open(top.c_str(), folderFlags);
    if (fd < 0) throw std::runtime_error("cannot open " + top.string());
    return fd;
}

// Opens the next level below an open one, closing that one; -1 at the bottom.
int descend(int fd) {
    // On failure `fd` stays open and remains the caller's to close.
    int next = ::openat(fd, chainName, folderFlags);
    if (next >= 0) ::close(fd);
    return next;
}

}  // namespace

FolderChain::FolderChain(const std::filesystem::path& top, int levels, uid_t owner, gid_t group) : top_(top) {
    int fd = openTop(top);
    for (int level = 0; level < levels; ++level) {
        // A level that already exists is reused.
        if (::mkdirat(fd, chainName, 0755) != 0 && errno != EEXIST) {
            ::close(fd);
            throw std::runtime_error("cannot make level " + std::to_string(level) + " below " + top.string());
        }
        int next = descend(fd);
        if (next < 0) {
            ::close(fd);
            throw std::runtime_error("cannot open level " + std::to_string(level) + " below " + top.string());
        }
        fd = next;
        if ((owner != 0 || group != 0) && ::fchown(fd, owner, group) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot give level " + std::to_string(level) + " to its owner");
        }
    }
    ::close(fd);
}

FolderChain::~FolderChain() {
    // Down to the bottom, then up through ".." removing one level at each step: the test's own
    // folders, which nobody moves meanwhile.
    int fd = ::open(top_.c_str(), folderFlags);
    if (fd < 0) return;
    struct stat top {};
    ::fstat(fd, &top);
    for (int next; (next = descend(fd)) >= 0;) fd = next;
    for (;;) {
        struct stat here {};
        // Device and inode identify the top, which is kept. With two levels, the loop removes the
        // lower, then the upper, then stops here.
        if (::fstat(fd, &here) != 0 || (here.st_dev == top.st_dev && here.st_ino == top.st_ino)) break;
        int parent = ::openat(fd, "..", folderFlags);
        ::close(fd);
        if (parent < 0) return;
        fd = parent;
        if (::unlinkat(fd, chainName, AT_REMOVEDIR) != 0) break;
    }
    ::close(fd);
}

int FolderChain::levels() const {
    int fd = ::open(top_.c_str(), folderFlags);
    if (fd < 0) return 0;
    int levels = 0;
    // Counts only successful descents, so an empty top gives 0.
    for (int next; (next = descend(fd)) >= 0; ++levels) fd = next;
    ::close(fd);
    return levels;
}

}  // namespace velmar::testing
