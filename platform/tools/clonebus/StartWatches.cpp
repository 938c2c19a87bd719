#include "platform/tools/clonebus/StartWatches.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/process/StartReport.h"
#include "platform/tools/clonebus/SessionProcesses.h"
#include "platform/tools/clonesession/RunningOriginal.h"

namespace velmar::tools {

namespace {

// The parent of a process ("/proc/PID/stat": the field after the command's closing bracket).
pid_t parentOf(pid_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) return 0;
    try {
        return static_cast<pid_t>(std::stol(text.substr(close + 4)));
    } catch (...) {
        return 0;
    }
}

}  // namespace

bool descendsFrom(pid_t process, pid_t ancestor) {
    for (int depth = 0; process > 1 && depth < 64; ++depth) {
        process = parentOf(process);
        if (process == ancestor) return true;
    }
    return false;
}

StartWatches::StartWatches(pid_t keeper, std::filesystem::path cloneBundle, const CloneProgram& program)
    : keeper_(keeper), cloneBundle_(std::move(cloneBundle)), program_(program) {}

void StartWatches::hold(fs::UniqueFd report, pid_t program) {
    if (!report) return;
    held_.push_back({std::move(report), program, std::chrono::steady_clock::now() + startWatchTime});
}

bool StartWatches::cloneShowsAWindow() {
    if (!windowSeen_) {
        if (!display_) display_ = DisplayWindows::connect();
        const pid_t keeperSession = ::getsid(keeper_);
        windowSeen_ = display_ && display_->anyShownOf([&](pid_t process) {
            if (!descendsFrom(process, keeper_)) return false;
            if (!isDetachedJob(process, keeperSession)) return true;
            // A program that detaches itself from its start (a fork into a session of its own)
            // is still the program.
            auto entry = process::readProcess(process, {.dataFolders = true});
            return entry && program_.runs(*entry);
        });
    }
    return windowSeen_;
}

void StartWatches::look() {
    if (held_.empty()) return;
    if (cloneShowsAWindow()) return releaseAll();
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(held_, [&](const Held& held) { return held.until <= now; });
}

void StartWatches::ended(pid_t program, int waitStatus, bool programLeft) {
    auto start = std::ranges::find(held_, program, &Held::program);
    if (start == held_.end()) return;
    // A program that hands its start over ends with success; one that failed (refused its
    // arguments, found no display, crashed) went nowhere.
    const bool succeeded = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    if (!succeeded && !programLeft && !cloneShowsAWindow()) {
        const auto how = WIFEXITED(waitStatus) ? "with status " + std::to_string(WEXITSTATUS(waitStatus))
                                               : "on signal " + std::to_string(WTERMSIG(waitStatus));
        process::reportStartFailureTo(start->report.release(), "clonebus: the clone's program ended at once " + how);
    } else if (succeeded && !programLeft && !cloneShowsAWindow()) {
        if (originalRunsOutside(cloneBundle_)) {
            process::reportStartFailureTo(start->report.release(), process::openedInRunningOriginalReport);
        } else if (auto processes = process::listProcesses({.dataFolders = true})) {
            if (auto other = program_.otherCloneRunning(*processes)) {
                process::reportStartFailureTo(start->report.release(),
                                              std::string(process::openedInRunningCloneReport) + *other + "\n");
            } else {
                process::reportStartFailureTo(start->report.release(),
                                              "clonebus: the clone's program ended at once without showing a window");
            }
        }
    }
    held_.erase(start);
}

}  // namespace velmar::tools
