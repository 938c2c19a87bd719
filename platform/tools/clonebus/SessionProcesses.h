#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/process/ProcessInfo.h"
#include "platform/process/ProcessStat.h"

namespace velmar::tools {

// The processes of a clone's session as its keeper finds them at one moment: the keeper's
// children and, as the reaper of what they leave, theirs. Once the clone's program has ended,
// what is left of the session is of three kinds:
// - the session's own helpers: its bus and what runs below it, which stay as long as anything
//   else of the clone runs (a service the bus started and left to the keeper, as its activation
//   does, counts with the rest: the bus starts it again when a job asks);
// - jobs the user detached from the program (`nohup`, `setsid`, `disown`, a job a terminal's
//   shell leaves behind), which live on as they would outside a clone: a process that runs in a
//   session or a process group (in the kernel's sense) other than the keeper's, which its
//   program shares, or that ignores the hang-up signal, or that such a process started;
// - the rest, what the program left running beside it (a crash handler, a script's background
//   job), which ends with it.
class SessionProcesses {
public:
    // The session below `keeper`; `bus` is the session's bus (none: -1).
    static SessionProcesses below(pid_t keeper, pid_t bus);

    const std::vector<process::ProcessEntry>& all() const { return processes_; }
    std::vector<pid_t> pids() const;
    bool holds(pid_t pid) const;

    // Every process but the bus itself, what the session's end signals.
    std::vector<pid_t> allButTheBus() const;
    // The detached jobs and what they started.
    std::vector<pid_t> detachedJobs() const;
    // What the program left that is neither a helper nor a detached job.
    std::vector<pid_t> leftBehind() const;
    // A process that is neither a helper nor a detached job: the program and what it runs.
    bool isProgramSide(pid_t pid) const;

private:
    enum class Kind { helper, detached, other };
    // Read once asked for: while the program runs, no one asks.
    const std::vector<Kind>& kinds() const;
    std::vector<pid_t> ofKind(Kind kind) const;

    // Where the keeper runs, and the program with it: its session and process group.
    process::ProcessStat keeper_;
    pid_t bus_ = -1;
    std::vector<process::ProcessEntry> processes_;
    mutable std::optional<std::vector<Kind>> kinds_;
};

// Whether a process runs in the clone's session, whatever chain of launchers, scripts and splash
// programs lies between the session's start and it: below the keeper, in the mount namespace made
// for the session, or working with the clone's data folders (as the running state counts a
// clone's processes).
class SessionMembership {
public:
    // `cloneFolder`: the clone's folder ("…/Clones/c<id>"); `ownMountNamespace`: the session's
    // root side made this process's mount namespace for the session alone.
    SessionMembership(std::filesystem::path cloneFolder, bool ownMountNamespace);

    bool holds(const SessionProcesses& session, pid_t pid) const;

private:
    std::filesystem::path cloneFolder_;
    std::optional<ino_t> mountNamespace_;
};

}  // namespace velmar::tools
