#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process/Pidfd.h"
#include "platform/tools/clonebus/CloneSessionBus.h"
#include "platform/tools/clonebus/KeeperChannel.h"
#include "platform/tools/clonebus/SessionProcesses.h"
#include "platform/tools/clonebus/StartWatches.h"
#include "platform/tools/clonesession/CloneProgram.h"
#include "platform/tools/clonesession/CloneRuntime.h"

namespace velmar::tools {

// The clone's session while it runs: its bus, the starts of its program, and what they leave,
// reaped as they end. The session lasts while the program runs and, after it, while jobs the
// user detached from it run (SessionProcesses); what else the program left is ended once it has
// ended. Once nothing of the clone but the session's own helpers runs, they are ended and the
// loop stops: the session ends there, and what the session keeps for its run (the own entries
// of the home bound in its namespace, the opener, which settles their places in the home when
// this process ends) goes with it. A start while only detached jobs run starts the program again
// in this session; asked to end as a whole, the session ends everything at once. A start from
// outside while the program runs brings its windows forward; where none shows, the program is
// taken for one on its way out (its last window just closed), and the start waits a while for
// its end or a window.
class SessionKeeper {
public:
    struct Parts {
        GMainLoop* loop;
        CloneSessionBus& bus;
        StartWatches& watches;
        const CloneProgram& program;
        CloneRuntime runtime;
        SessionMembership membership;
        // The user's own settings folder, whose look each start copies into the clone's.
        std::filesystem::path desktopConfig;
    };

    explicit SessionKeeper(Parts parts);

    // The program's status, once its first start has ended.
    int status() const { return status_; }

    // Starts the clone's program on the bus; a failure goes to the start's report.
    bool start(KeptStart start);
    // A start handed over by a later `open`, answered on its connection once taken on.
    void take(fs::UniqueFd connection, KeptStart start);

    // A start still waiting is told the session ends: it makes a session of its own.
    ~SessionKeeper();
    SessionKeeper(const SessionKeeper&) = delete;
    SessionKeeper& operator=(const SessionKeeper&) = delete;

    // Watches the signals' descriptor and the keeper's socket, and looks at the session and the
    // held starts, in the main loop.
    void watch(int signals, int listening);

private:
    static gboolean onSignals(gint fd, GIOCondition condition, gpointer data);
    static gboolean onStart(gint fd, GIOCondition condition, gpointer data);
    static gboolean onFirstLook(gpointer data);
    static gboolean onLook(gpointer data);
    static gboolean onProgramLook(gpointer data);
    enum class Phase {
        running,
        // The program has ended; jobs the user detached from it keep the session.
        detachedJobsRun,
        // Nothing of the clone runs but the session's helpers, or the session was asked to end.
        ending,
    };

    SessionProcesses session() const;
    bool programRuns(const SessionProcesses& session) const;
    void look();
    void look(const SessionProcesses& session);
    void endLeftBehind(const SessionProcesses& session);
    void endSession(const SessionProcesses& session);
    void endNow();
    void askToEnd();
    // Whether a window of the session's was there to bring forward; none without an X display,
    // where windows cannot be told.
    std::optional<bool> bringForward(const SessionProcesses& session);
    // A start from outside while the program runs without a window: it waits for the program's
    // end (then it is taken as a start after it) or a window, until `programEndWait` is over.
    void awaitProgramEnd(fs::UniqueFd connection, KeptStart start);
    void settleWaitingStart();
    void reap();
    void recordDetachedJobs(bool run) const;
    // Before the program starts again in a session that outlived its last run: what any start of
    // the clone makes up to date, with the new start's environment.
    void prepareNewRun(const std::vector<std::string>& environment) const;
    static gboolean onGraceOver(gpointer data);
    static gboolean onLeftBehindGraceOver(gpointer data);

    Parts parts_;
    std::set<pid_t> started_;
    pid_t firstProgram_ = 0;
    int status_ = 0;
    Phase phase_ = Phase::running;
    bool endAsked_ = false;
    guint graceTimer_ = 0;
    // What the program's last run left beside it, asked to end: ended once its time is up.
    std::vector<process::Pidfd> leftBehind_;
    guint leftBehindTimer_ = 0;
    struct WaitingStart {
        fs::UniqueFd connection;
        KeptStart start;
        std::chrono::steady_clock::time_point until;
    };
    std::optional<WaitingStart> waiting_;
};

}  // namespace velmar::tools
