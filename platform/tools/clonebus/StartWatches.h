#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/tools/clonebus/DisplayWindows.h"
#include "platform/tools/clonesession/CloneProgram.h"

namespace velmar::tools {

// How long a start's report is held at most: a program that neither shows a window nor ends
// by then is taken as started.
inline constexpr auto startWatchTime = std::chrono::seconds(5);

// The reports of the clone's starts that the keeper holds past the program's own start, until
// it can tell how the start went: the clone's program shows a window (a start that went well; a
// window of a job the user detached from an earlier run of it does not count),
// the time is up (taken as started), or the start's process ends. A process that ends without a
// window, with success, while the clone's program no longer runs handed its start to a running
// instance (a way the clone's session does not cover, such as a socket of the display): to the
// original's, or to another clone's of the same application, which that start is reported as,
// never as a success; and where neither runs, as a start that started nothing. One that ended so
// with a failure (no display, a crash) is reported as failed.
class StartWatches {
public:
    // `keeper`: this process, whose descendants are the clone's processes.
    StartWatches(pid_t keeper, std::filesystem::path cloneBundle, const CloneProgram& program);

    void hold(fs::UniqueFd report, pid_t program);
    // The program starts anew in a session that outlived its last run: a window that run showed
    // tells nothing of this one.
    void newRun() { windowSeen_ = false; }
    // Settles what a window or the time settles.
    void look();
    // The start whose process this was has ended with `waitStatus` (as waitpid gives it);
    // `programLeft`: the clone's program runs on.
    void ended(pid_t program, int waitStatus, bool programLeft);
    // Settles every report still held as started.
    void releaseAll() { held_.clear(); }
    bool holdsAny() const { return !held_.empty(); }

private:
    struct Held {
        fs::UniqueFd report;
        pid_t program;
        std::chrono::steady_clock::time_point until;
    };
    bool cloneShowsAWindow();

    pid_t keeper_;
    std::filesystem::path cloneBundle_;
    const CloneProgram& program_;
    std::unique_ptr<DisplayWindows> display_;
    bool windowSeen_ = false;
    std::vector<Held> held_;
};

// Whether a process descends from `ancestor`.
bool descendsFrom(pid_t process, pid_t ancestor);

}  // namespace velmar::tools
