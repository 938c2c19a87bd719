/*
 * Takes a snapshot of the processes below a keeper from "/proc" and sorts them into helpers,
 * detached jobs and the rest. One walk fills the list with parents ahead of their children, and
 * the sorting, done at the first question that needs it and then kept, relies on that order. The
 * answers are plain pids from the moment of the walk, so a process may have ended by the time a
 * caller uses one. Membership of a single pid is a separate question, which falls back to the
 * mount namespace and the data folders where the snapshot does not hold it.
 */
#include "platform/tools/clonebus/SessionProcesses.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/process/ApplicationProcesses.h"
#include "platform/process/ProcessStat.h"

namespace velmar::tools {

namespace {

// Whether a process ignores the hang-up signal ("SigIgn" of "/proc/PID/status").
bool ignoresHangUp(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with("SigIgn:")) continue;
        try {
            // The mask is hexadecimal with signal n at bit n - 1, so SIGHUP (1) is the lowest bit:
            // "0000000000001001" gives 1, "0000000000001000" gives 0. The blank after the colon is
            // skipped by the conversion.
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGHUP - 1) & 1) != 0;
        } catch (...) {
            return false;
        }
    }
    return false;
}

// The inode of the "ns/mnt" link's target tells namespaces apart: two processes in the same one
// get the same number. Empty when the process is gone or may not be looked at.
std::optional<ino_t> mountNamespaceOf(const std::string& process) {
    struct stat status {};
    if (::stat(("/proc/" + process + "/ns/mnt").c_str(), &status) != 0) return std::nullopt;
    return status.st_ino;
}

// Whether a process was detached from the clone's program, by itself (not by what started it):
// it runs in a session or a process group other than the program's, or it ignores the hang-up
// signal (`nohup`, which changes nothing else).
bool isDetachedJob(pid_t pid, const process::ProcessStat& program) {
    const auto stat = process::readProcessStat(pid);
    if (!stat) return false;
    return stat->session != program.session || stat->processGroup != program.processGroup || ignoresHangUp(pid);
}

}  // namespace

SessionProcesses SessionProcesses::below(pid_t keeper, pid_t bus) {
    SessionProcesses session;
    session.keeper_ = process::readProcessStat(keeper).value_or(process::ProcessStat{});
    session.bus_ = bus;
    std::vector<pid_t> parents{keeper};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        std::error_code error;
        // The kernel lists children by the thread that started them, so each thread's list is
        // read; the main thread's alone would miss some.
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
            std::ifstream list(task.path() / "children");
            for (pid_t pid = 0; list >> pid;) {
                if (auto entry = process::readProcess(pid, {.dataFolders = true}))
                    session.processes_.push_back(std::move(*entry));
                // Searched even when its own entry could not be read, so that its children are
                // still found.
                parents.push_back(pid);
            }
        }
    }
    return session;
}

std::vector<pid_t> SessionProcesses::pids() const {
    std::vector<pid_t> pids;
    for (const auto& process : processes_) pids.push_back(process.pid);
    return pids;
}

bool SessionProcesses::holds(pid_t pid) const {
    return std::ranges::any_of(processes_, [&](const process::ProcessEntry& process) { return process.pid == pid; });
}

std::vector<pid_t> SessionProcesses::allButTheBus() const {
    std::vector<pid_t> rest;
    for (const auto& process : processes_)
        if (process.pid != bus_) rest.push_back(process.pid);
    return rest;
}

const std::vector<SessionProcesses::Kind>& SessionProcesses::kinds() const {
    if (kinds_) return *kinds_;
    // Listed parents first: a process's kind is its own, or its parent's where that is a
    // helper's or a detached job's.
    std::map<pid_t, Kind> known;
    kinds_.emplace();
    for (const auto& process : processes_) {
        Kind kind = Kind::other;
        // A kind other than the rest passes down: with the bus at 50, its child 60 is a helper
        // although it may run in a session of its own. A process whose parent is the keeper, or is
        // not listed, is judged by itself.
        if (auto parent = known.find(process.parentPid); parent != known.end() && parent->second != Kind::other)
            kind = parent->second;
        else if (process.pid == bus_)
            kind = Kind::helper;
        else if (isDetachedJob(process.pid, keeper_))
            kind = Kind::detached;
        known[process.pid] = kind;
        // Kept at the same index as the process, which the lookups by index rely on.
        kinds_->push_back(kind);
    }
    return *kinds_;
}

std::vector<pid_t> SessionProcesses::ofKind(Kind kind) const {
    std::vector<pid_t> found;
    const auto& all = kinds();
    for (std::size_t i = 0; i < processes_.size(); ++i)
        if (all[i] == kind) found.push_back(processes_[i].pid);
    return found;
}

std::vector<pid_t> SessionProcesses::detachedJobs() const { return ofKind(Kind::detached); }

std::vector<pid_t> SessionProcesses::leftBehind() const { return ofKind(Kind::other); }

bool SessionProcesses::isProgramSide(pid_t pid) const {
    const auto& all = kinds();
    for (std::size_t i = 0; i < processes_.size(); ++i)
        if (processes_[i].pid == pid) return all[i] == Kind::other;
    // A pid the snapshot does not hold is on no side.
    return false;
}

SessionMembership::SessionMembership(std::filesystem::path cloneFolder, bool ownMountNamespace)
    : cloneFolder_(cloneFolder.lexically_normal()),
      mountNamespace_(ownMountNamespace ? mountNamespaceOf("self") : std::nullopt) {}

bool SessionMembership::holds(const SessionProcesses& session, pid_t pid) const {
    if (pid <= 0) return false;
    if (session.holds(pid)) return true;
    // Without a namespace of the session's own this is skipped, since the user's other processes
    // would share it. A pid whose namespace cannot be read compares unequal.
    if (mountNamespace_ && mountNamespaceOf(std::to_string(pid)) == mountNamespace_) return true;
    auto process = process::readProcess(pid, {.dataFolders = true});
    return process && process->effectiveUid == ::geteuid() && process::cloneFolderOfProcess(*process) == cloneFolder_;
}

}  // namespace velmar::tools
