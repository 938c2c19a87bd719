#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/tools/clonesession/CloneProgram.h"
#include "platform/x11/X11Display.h"

namespace velmar::tools {

// How long a start's report is held at most: a program that neither shows a window nor ends
// by then is taken as started.
inline constexpr auto startWatchTime = std::chrono::seconds(5);

// The reports of the clone's starts that the keeper holds past the program's own start, until
// it can tell how the start went: a window of this run of the clone's program shows, whatever
// signals its processes ignore (a start that went well; a window of what an earlier run left in
// the session, such as a job the user detached from it, does not count unless it is the
// program's), the time is up (taken as started), or the start's process ends. A process that ends without a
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
    // tells nothing of this one, nor does a window of what runs in the session now (the jobs
    // detached from that run, the session's helpers) or of what those start later.
    void newRun();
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
    // A process that ran in the session when this run began, named for good by its start.
    struct Earlier {
        pid_t pid;
        std::uint64_t startTime;
    };
    bool cloneShowsAWindow();
    // Whether a window of this process tells of this run: it runs below the keeper, and neither
    // it nor what it descends from was in the session before this run, unless it is the program.
    bool showsThisRun(pid_t process) const;

    pid_t keeper_;
    std::filesystem::path cloneBundle_;
    const CloneProgram& program_;
    std::optional<x11::X11Display> display_;
    bool windowSeen_ = false;
    std::vector<Earlier> earlier_;
    std::vector<Held> held_;
};

}  // namespace velmar::tools
