#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmar::process {

// The executable of a running process ("/proc/PID/exe"), with the kernel's " (deleted)"
// suffix stripped. No value when the process is gone or cannot be read.
std::optional<std::filesystem::path> executablePath(pid_t pid);

// The same, read through a pidfd: the pid is taken from the pidfd's own record
// ("/proc/self/fdinfo"), and the answer is withdrawn when the process has ended by the time
// the path was read, so a recycled pid is never mistaken for the original process.
std::optional<std::filesystem::path> executablePathOfPidfd(int pidfd);

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parentPid = 0;
    uid_t effectiveUid = 0;
    std::vector<std::string> arguments;  // from /proc/PID/cmdline; empty for kernel threads
    std::optional<std::filesystem::path> executable;  // when readable

    // The arguments joined by single spaces, as `ps -o command` shows them.
    std::string commandLine() const;
};

// Every process visible in /proc at the time of the call; processes that end while the
// list is read are left out.
std::vector<ProcessEntry> listProcesses();

// One process, when it exists.
std::optional<ProcessEntry> readProcess(pid_t pid);

}  // namespace velmar::process
