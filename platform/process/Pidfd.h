#pragma once

#include <sys/types.h>

#include <optional>

namespace velmar::process {

// A process file descriptor (pidfd_open): refers to one process for its whole life, so a
// signal sent through it never reaches a later process that reuses the pid.
class Pidfd {
public:
    Pidfd() = default;
    explicit Pidfd(int fd) : fd_(fd) {}
    Pidfd(Pidfd&& other) noexcept : fd_(other.release()) {}
    Pidfd& operator=(Pidfd&& other) noexcept;
    Pidfd(const Pidfd&) = delete;
    Pidfd& operator=(const Pidfd&) = delete;
    ~Pidfd();

    static std::optional<Pidfd> open(pid_t pid);

    bool isValid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // pidfd_send_signal; false with errno set when it fails (ESRCH once the process ended).
    bool sendSignal(int signal) const;
    // Whether the process has ended (the pidfd polls readable).
    bool hasExited() const;
    // Waits up to the timeout for the process to end; true when it has.
    bool waitForExit(int timeoutMilliseconds) const;

private:
    int fd_ = -1;
};

}  // namespace velmar::process
