#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace velmar::process {

// What the kernel's status line of a process ("/proc/PID/stat") says of its place among the
// others: its parent, process group and session, and when it started.
struct ProcessStat {
    pid_t parent = 0;
    pid_t processGroup = 0;
    pid_t session = 0;
    // In clock ticks since boot: with the pid, it names one process for good.
    std::uint64_t startTime = 0;
};

// None once the process has gone, or where the line does not read.
std::optional<ProcessStat> readProcessStat(pid_t pid);

}  // namespace velmar::process
