/*
 * Holds the report of each start until a window, the time or the end of its process settles it. A
 * window of this run settles every held report at once, while the end of a process settles its own
 * alone. Dropping a held report unwritten stands for a start that went well; a failure is written
 * before the entry goes. The window check remembers a success until a new run begins, which also
 * notes the processes already there so that their windows are told apart.
 */
#include "platform/tools/clonebus/StartWatches.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/process/ProcessStat.h"
#include "platform/process/StartReport.h"
#include "platform/tools/clonebus/SessionProcesses.h"
#include "platform/tools/clonesession/RunningOriginal.h"

namespace velmar::tools {

StartWatches::StartWatches(pid_t keeper, std::filesystem::path cloneBundle, const CloneProgram& program)
    : keeper_(keeper), cloneBundle_(std::move(cloneBundle)), program_(program) {}

void StartWatches::hold(fs::UniqueFd report, pid_t program) {
    if (!report) return;
    held_.push_back({std::move(report), program, std::chrono::steady_clock::now() + startWatchTime});
}

void StartWatches::newRun() {
    windowSeen_ = false;
    earlier_.clear();
    // No bus is named, as only the pids are used here, not their kinds. The start time goes with
    // each pid because the kernel may give the pid to a later process.
    for (pid_t pid : SessionProcesses::below(keeper_, -1).pids())
        if (auto stat = process::readProcessStat(pid)) earlier_.push_back({pid, stat->startTime});
}

bool StartWatches::showsThisRun(pid_t process) const {
    if (process == keeper_) return false;
    bool earlier = false;
    pid_t at = process;
    // Climbs from the window's process to the keeper. If 300 was started by 200, and 200 is noted
    // as earlier, 300 counts as earlier too, though it is new itself. The depth bound ends the
    // climb should parents change underway.
    for (int depth = 0; at != keeper_; ++depth) {
        auto stat = process::readProcessStat(at);
        // Not below the keeper: no process of the clone's.
        if (!stat || stat->parent <= 1 || depth == 64) return false;
        earlier = earlier || std::ranges::any_of(earlier_, [&](const Earlier& known) {
                      return known.pid == at && known.startTime == stat->startTime;
                  });
        at = stat->parent;
    }
    if (!earlier) return true;
    auto entry = process::readProcess(process, {.dataFolders = true});
    return entry && program_.runs(*entry);
}

bool StartWatches::cloneShowsAWindow() {
    // Once seen, a window counts for the rest of the run, even after it closes.
    if (windowSeen_) return true;
    // A display that went away is reached again at the next look.
    if (display_ && xcb_connection_has_error(display_->connection())) display_.reset();
    if (!display_) display_ = x11::X11Display::open();
    windowSeen_ = display_ && !display_->windowsOf([&](pid_t process) { return showsThisRun(process); }).empty();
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
    // The display is asked last, and only when the program has left. A program that runs on, or
    // has shown a window, leaves the report unwritten whatever the status.
    if (!succeeded && !programLeft && !cloneShowsAWindow()) {
        const auto how = WIFEXITED(waitStatus) ? "with status " + std::to_string(WEXITSTATUS(waitStatus))
                                               : "on signal " + std::to_string(WTERMSIG(waitStatus));
        process::reportStartFailureTo(start->report.release(), "clonebus: the clone's program ended at once " + how);
    } else if (succeeded && !programLeft && !cloneShowsAWindow()) {
        // The original is looked for before other clones, so it is the one named when both run.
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
    // A report written above has given up its descriptor already, so this closes only one left
    // unwritten.
    held_.erase(start);
}

}  // namespace velmar::tools
