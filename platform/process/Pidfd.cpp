/*
 * Wraps the pidfd system calls in a descriptor with a single owner, closed on destruction or when
 * another is moved in. Both exit checks go through one poll.
 */
#include "platform/process/Pidfd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace velmar::process {

Pidfd& Pidfd::operator=(Pidfd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // `release` leaves the other at -1, so its destructor does not close the descriptor too.
        fd_ = other.release();
    }
    return *this;
}

Pidfd::~Pidfd() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<Pidfd> Pidfd::open(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return std::nullopt;
    return Pidfd(fd);
}

bool Pidfd::sendSignal(int signal) const {
    return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
}

bool Pidfd::hasExited() const { return waitForExit(0); }

bool Pidfd::waitForExit(int timeoutMilliseconds) const {
    pollfd entry{fd_, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, timeoutMilliseconds);
        // An interrupted poll starts again with the full timeout, so the wait can last longer than
        // asked.
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace velmar::process
