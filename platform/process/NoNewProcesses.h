#pragma once

#include <linux/filter.h>

#include <vector>

namespace velmar::process {

// A system call filter (seccomp) under which a process and whatever it executes can start no
// process: fork, vfork and a clone of anything but a thread fail with EPERM, clone3 with ENOSYS
// (the C library then starts its threads with clone). Threads stay allowed: the image libraries
// start them (font setup, filter effects). System calls of another architecture end the process.
//
// Made before a fork; `apply` allocates nothing, for the child between fork and exec. It needs
// no privilege once PR_SET_NO_NEW_PRIVS is set.
class NoNewProcesses {
public:
    NoNewProcesses();
    NoNewProcesses(const NoNewProcesses&) = delete;
    NoNewProcesses& operator=(const NoNewProcesses&) = delete;

    // False with errno set when the kernel refused the filter.
    bool apply() const;

private:
    std::vector<sock_filter> instructions_;
};

}  // namespace velmar::process
