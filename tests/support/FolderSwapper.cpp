/*
 * Forks a child that drops to the given user and exchanges two paths in a loop while the parent
 * goes on with its test. A pipe carries the child's count back: the child writes it once, after
 * its loop, and stop() signals the child, reads the count and then reaps it.
 */
#include "tests/support/FolderSwapper.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace velmar::testing {

namespace {

volatile sig_atomic_t stopRequested = 0;

// Only sets a flag, so the child leaves its loop between exchanges and still writes its count.
void requestStop(int) { stopRequested = 1; }

}  // namespace

FolderSwapper::FolderSwapper(const TestUser& user, const std::filesystem::path& first,
                             const std::filesystem::path& second) {
    int counts[2];
    if (::pipe2(counts, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Blocked until the child has its handler, so an early stop is not lost.
    sigset_t stopSignal, previous;
    sigemptyset(&stopSignal);
    sigaddset(&stopSignal, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stopSignal, &previous);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(counts[0]);
        ::signal(SIGTERM, requestStop);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        // Groups and gid change before the uid: after setresuid the child has no privilege left to
        // change them.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0)
            ::_exit(125);
        std::uint64_t swaps = 0;
        const time_t deadline = ::time(nullptr) + 60;
        while (!stopRequested && ::time(nullptr) < deadline) {
            if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
        (void)!::write(counts[1], &swaps, sizeof swaps);
        ::_exit(0);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::close(counts[1]);
    countFd_ = counts[0];
}

FolderSwapper::~FolderSwapper() { stop(); }

std::uint64_t FolderSwapper::stop() {
    // A second call, such as the destructor's after an explicit stop, gives the count kept from
    // the first.
    if (pid_ <= 0) return swaps_;
    ::kill(pid_, SIGTERM);
    std::uint64_t swaps = 0;
    if (::read(countFd_, &swaps, sizeof swaps) == sizeof swaps) swaps_ = swaps;
    ::close(countFd_);
    waitForExit(pid_);
    pid_ = -1;
    return swaps_;
}

}  // namespace velmar::testing
