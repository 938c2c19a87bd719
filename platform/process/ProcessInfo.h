#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/Pidfd.h"
#include "platform/values/Expected.h"

namespace velmar::process {

// The executable of a running process ("/proc/PID/exe"), with the kernel's " (deleted)"
// suffix stripped. No value when the process is gone or cannot be read.
std::optional<std::filesystem::path> executablePath(pid_t pid);

// The same, read through a pidfd: the pid is taken from the pidfd's own record
// ("/proc/self/fdinfo"), and the answer is withdrawn when the process has ended by the time
// the path was read, so a recycled pid is never mistaken for the original process.
std::optional<std::filesystem::path> executablePathOfPidfd(int pidfd);
// The same when the caller knows the pidfd's pid for certain, as a socket's peer credentials
// give both of one process: the pid is not read back.
std::optional<std::filesystem::path> executablePathOfPidfd(int pidfd, pid_t pid);

// The environment a process started with ("/proc/PID/environ"), read through a pidfd like the
// executable above, one entry ("NAME=value") after another and never whole: each goes to
// `visit` as it is read, but for one longer than `largestEntry` bytes, which is passed over.
// Whether every entry was visited; no value once the process has ended (what was visited is
// then nothing to trust) or when it cannot be read.
std::optional<bool> visitEnvironmentOfPidfd(const Pidfd& pidfd, std::size_t largestEntry,
                                            const std::function<void(std::string_view entry)>& visit);

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parentPid = 0;
    uid_t effectiveUid = 0;
    std::vector<std::string> arguments;  // from /proc/PID/cmdline; empty for kernel threads
    std::optional<std::filesystem::path> executable;  // when readable
    // Read only when a listing asks for them (`ProcessDetails`):
    // Where it keeps its configuration: a clone's "UserData" (`cloneDataVariable`), else the
    // XDG_CONFIG_HOME of its environment.
    std::optional<std::string> configHome{};
    std::optional<std::filesystem::path> workingFolder{};  // its current folder
    std::optional<std::string> controlGroup{};             // its cgroup (v2) path
    // The application bundle whose start it comes of (`startedBundleVariable` of its
    // environment), as the start named it.
    std::optional<std::string> startedBundle{};
    // It is what that start ran itself (before or after an exec of its own), not a process
    // that one started in turn: `startedProcessVariable` of its environment names its own pid.
    bool isStartItself = false;
    // Its real and saved user ids, beside the effective one above.
    uid_t realUid = 0;
    uid_t savedUid = 0;

    // Whether its real, effective and saved user ids are all `uid`: a process that user runs
    // and may signal as itself, not one running for someone else with the user's rights.
    bool runsWhollyAs(uid_t uid) const { return realUid == uid && effectiveUid == uid && savedUid == uid; }

    // The arguments joined by single spaces, as `ps -o command` shows them (bytes as they
    // are, whatever the locale).
    std::string commandLine() const;
};

// What a reading takes besides the program, arguments, ids and parent: what tells whose
// data a process works with (a clone's) and which sandbox holds it.
struct ProcessDetails {
    bool dataFolders = false;  // configHome, workingFolder, controlGroup, startedBundle, isStartItself
};

// The variable a clone's programs find their clone's data folder ("…/Clones/c<id>/UserData") in:
// their XDG folders name it by a shorter way (a socket's path below them must stay short).
inline constexpr char cloneDataVariable[] = "VELMAR_CLONE_DATA";

// The variable the executable of a bundle made from a desktop entry puts in the environment of
// what it starts: the bundle's path. Whatever the program starts inherits it.
inline constexpr char startedBundleVariable[] = "VELMAR_STARTED_BUNDLE";
// Beside it, the pid of the process the start ran: what that process execs keeps the pid and
// the value, what it starts in turn inherits a value that is not its own.
inline constexpr char startedProcessVariable[] = "VELMAR_STARTED_PID";

// Every process in /proc at the time of the call, each read through a pidfd taken first:
// every field is of the one process the pid named when the listing began, and processes
// that end meanwhile (zombies included) are left out. An error only when /proc cannot be
// listed.
Expected<std::vector<ProcessEntry>> listProcesses(ProcessDetails details = {});

// One running process, read the same way.
std::optional<ProcessEntry> readProcess(pid_t pid, ProcessDetails details = {});
// The process of an open pidfd, whose pid the caller knows.
std::optional<ProcessEntry> readProcess(const Pidfd& pidfd, pid_t pid, ProcessDetails details = {});

}  // namespace velmar::process
