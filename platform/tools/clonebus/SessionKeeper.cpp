#include "platform/tools/clonebus/SessionKeeper.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fs/UniqueFd.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/tools/clonebus/ChildPrograms.h"
#include "platform/tools/clonebus/DesktopLook.h"
#include "platform/tools/clonebus/MessageRelay.h"
#include "platform/tools/clonebus/SessionSignals.h"
#include "platform/tools/clonesession/CloneDataFolders.h"
#include "platform/tools/clonesession/SessionChannel.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/x11/X11Display.h"

namespace velmar::tools {

namespace {

constexpr char toolName[] = "clonebus";
constexpr guint lookInterval = 100;  // milliseconds between looks at a held start
// Milliseconds between looks at what of the session runs, besides each child's end: a program's
// process need not be ours to reap.
constexpr guint programLookInterval = 1000;
// What the program left is asked to end, then ended this many milliseconds later; at once where
// the whole session was asked to end (everything in it was asked with the program).
constexpr guint leftoverGrace = 3000;
constexpr guint askedLeftoverGrace = 300;
// How long a start from outside waits for a program whose windows have all gone to end, as a
// program does a moment after its last window closed (longer on a busy machine).
constexpr auto programEndWait = std::chrono::seconds(3);

}  // namespace

SessionKeeper::SessionKeeper(Parts parts) : parts_(std::move(parts)) {
    // A keeper that ended without a word left it: this session's program is about to run.
    recordDetachedJobs(false);
}

void SessionKeeper::watch(int signals, int listening) {
    g_unix_fd_add(signals, G_IO_IN, onSignals, this);
    g_unix_fd_add(listening, G_IO_IN, onStart, this);
    g_timeout_add(lookInterval, onLook, this);
    g_timeout_add(programLookInterval, onProgramLook, this);
    // What ended before the loop ran is reaped in it (a quit before the loop runs is lost).
    g_idle_add(onFirstLook, this);
}

bool SessionKeeper::start(KeptStart start) {
    auto environment = withVariables(start.environment, {sessionBusVariable, process::startReportVariable},
                                     {std::string(sessionBusVariable) + "=" + parts_.bus.address()});
    std::vector<int> handedOn;
    if (start.report && start.programReports) {
        handedOn.push_back(start.report.get());
        environment.push_back(std::string(process::startReportVariable) + "=" + std::to_string(start.report.get()));
    }
    auto program = startChild(start.command.front(),
                              std::vector<std::string>(start.command.begin() + 1, start.command.end()), environment,
                              handedOn);
    if (!program) {
        if (start.report)
            process::reportStartFailureTo(start.report.release(), std::string(toolName) + ": " + program.error().message);
        reportFailure(toolName, program.error().message);
        return false;
    }
    started_.insert(*program);
    if (!firstProgram_) firstProgram_ = *program;
    if (phase_ == Phase::detachedJobsRun) {
        phase_ = Phase::running;
        recordDetachedJobs(false);
    }
    // Without a runner of ours, the start is its program's start.
    if (start.programReports) parts_.watches.hold(std::move(start.report), *program);
    return true;
}

void SessionKeeper::take(fs::UniqueFd connection, KeptStart start) {
    const auto now = session();
    // What ended since the last look is settled first.
    look(now);
    if (phase_ == Phase::ending) {
        endNow();
        return KeeperChannel::answer(connection.get(), HandedStart::keeperEnding);
    }
    if (!programRuns(now)) {
        // The program starts anew beside the jobs detached from its last run, with this start's
        // environment.
        prepareNewRun(start.environment);
        parts_.watches.newRun();
        this->start(std::move(start));
    } else if (!start.bringsForward) {
        this->start(std::move(start));
    } else if (bringForward(now) == false) {
        // The user's Open on a running program brings its window forward; one whose windows
        // are gone is on its way out.
        return awaitProgramEnd(std::move(connection), std::move(start));
    }
    KeeperChannel::answer(connection.get(), HandedStart::taken);
}

SessionKeeper::~SessionKeeper() {
    if (waiting_) KeeperChannel::answer(waiting_->connection.get(), HandedStart::keeperEnding);
}

void SessionKeeper::awaitProgramEnd(fs::UniqueFd connection, KeptStart start) {
    // The latest start stands for an earlier one still waiting.
    if (waiting_) KeeperChannel::answer(waiting_->connection.get(), HandedStart::taken);
    waiting_ = WaitingStart{std::move(connection), std::move(start), std::chrono::steady_clock::now() + programEndWait};
}

void SessionKeeper::settleWaitingStart() {
    if (!waiting_) return;
    const auto now = session();
    const bool ended = !programRuns(now);
    if (!ended && bringForward(now) != true && std::chrono::steady_clock::now() < waiting_->until) return;
    auto waiting = std::move(*waiting_);
    waiting_.reset();
    // Once the program has ended, the start is one after it; a program still running without a
    // window keeps running, as before the start.
    if (ended) return take(std::move(waiting.connection), std::move(waiting.start));
    KeeperChannel::answer(waiting.connection.get(), HandedStart::taken);
}

gboolean SessionKeeper::onSignals(gint fd, GIOCondition, gpointer data) {
    auto& self = *static_cast<SessionKeeper*>(data);
    signalfd_siginfo info{};
    while (::read(fd, &info, sizeof info) == sizeof info)
        if (info.ssi_signo != SIGCHLD) self.askToEnd();
    self.reap();
    return G_SOURCE_CONTINUE;
}

gboolean SessionKeeper::onStart(gint fd, GIOCondition, gpointer data) {
    auto& self = *static_cast<SessionKeeper*>(data);
    fs::UniqueFd connection(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return G_SOURCE_CONTINUE;
    // A start that fails has said so in its report: the keeper goes on for the others.
    if (auto start = KeeperChannel::receive(connection.get())) self.take(std::move(connection), std::move(*start));
    return G_SOURCE_CONTINUE;
}

gboolean SessionKeeper::onFirstLook(gpointer data) {
    static_cast<SessionKeeper*>(data)->reap();
    return G_SOURCE_REMOVE;
}

gboolean SessionKeeper::onLook(gpointer data) {
    auto& self = *static_cast<SessionKeeper*>(data);
    self.parts_.watches.look();
    self.settleWaitingStart();
    return G_SOURCE_CONTINUE;
}

gboolean SessionKeeper::onProgramLook(gpointer data) {
    static_cast<SessionKeeper*>(data)->look();
    return G_SOURCE_CONTINUE;
}

gboolean SessionKeeper::onGraceOver(gpointer data) {
    auto& self = *static_cast<SessionKeeper*>(data);
    self.graceTimer_ = 0;
    self.endNow();
    return G_SOURCE_REMOVE;
}

gboolean SessionKeeper::onLeftBehindGraceOver(gpointer data) {
    auto& self = *static_cast<SessionKeeper*>(data);
    self.leftBehindTimer_ = 0;
    for (const auto& process : self.leftBehind_) process.sendSignal(SIGKILL);
    self.leftBehind_.clear();
    self.reap();
    return G_SOURCE_REMOVE;
}

SessionProcesses SessionKeeper::session() const { return SessionProcesses::below(::getpid(), parts_.bus.pid()); }

// The program's processes, and the starts that have not ended yet (a launcher on its way to the
// program).
bool SessionKeeper::programRuns(const SessionProcesses& session) const {
    if (!started_.empty()) return true;
    return std::ranges::any_of(session.all(), [&](const process::ProcessEntry& entry) { return parts_.program.runs(entry); });
}

void SessionKeeper::look() { look(session()); }

void SessionKeeper::look(const SessionProcesses& session) {
    if (phase_ == Phase::ending) {
        if (session.allButTheBus().empty()) g_main_loop_quit(parts_.loop);
        return;
    }
    if (programRuns(session)) return;
    const bool detachedJobsRun = !endAsked_ && !session.detachedJobs().empty();
    if (!detachedJobsRun) return endSession(session);
    if (phase_ == Phase::running) {
        // The program has ended: the jobs detached from it live on, what else it left goes.
        endLeftBehind(session);
        phase_ = Phase::detachedJobsRun;
        recordDetachedJobs(true);
    }
}

void SessionKeeper::endLeftBehind(const SessionProcesses& session) {
    auto taken = takeSessionProcesses(::getpid(), session.pids(), session.leftBehind());
    for (auto& process : taken) {
        process.sendSignal(SIGTERM);
        leftBehind_.push_back(std::move(process));
    }
    if (leftBehindTimer_) g_source_remove(leftBehindTimer_);
    leftBehindTimer_ = g_timeout_add(leftoverGrace, onLeftBehindGraceOver, this);
}

// What is left is asked to end, and ended after a while; then the loop stops.
void SessionKeeper::endSession(const SessionProcesses& session) {
    phase_ = Phase::ending;
    recordDetachedJobs(false);
    const auto rest = session.allButTheBus();
    signalSessionProcesses(::getpid(), session.pids(), rest, SIGTERM);
    graceTimer_ = g_timeout_add(endAsked_ ? askedLeftoverGrace : leftoverGrace, onGraceOver, this);
    if (rest.empty()) g_main_loop_quit(parts_.loop);
}

// Ends what is left of the session at once.
void SessionKeeper::endNow() {
    if (graceTimer_) g_source_remove(graceTimer_);
    graceTimer_ = 0;
    const auto now = session();
    signalSessionProcesses(::getpid(), now.pids(), now.allButTheBus(), SIGKILL);
    reap();
    if (session().allButTheBus().empty()) g_main_loop_quit(parts_.loop);
}

// The session was asked to end (the daemon's quit, a logout): everything in it is asked, the
// jobs detached from the program too.
void SessionKeeper::askToEnd() {
    endAsked_ = true;
    const auto now = session();
    signalSessionProcesses(::getpid(), now.pids(), now.allButTheBus(), SIGTERM);
}

std::optional<bool> SessionKeeper::bringForward(const SessionProcesses& session) {
    auto display = x11::X11Display::open();
    if (!display) return std::nullopt;
    const auto windows = display->windowsOf([&](pid_t pid) { return parts_.membership.holds(session, pid); });
    display->bringForward(windows);
    return !windows.empty();
}

void SessionKeeper::reap() {
    std::vector<std::pair<pid_t, int>> endedStarts;
    for (;;) {
        int wait = 0;
        pid_t ended = ::waitpid(-1, &wait, WNOHANG);
        if (ended <= 0) break;
        if (ended == parts_.bus.pid()) parts_.bus.forgetEnded();
        if (ended == firstProgram_) status_ = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
        if (started_.erase(ended)) endedStarts.emplace_back(ended, wait);
    }
    const auto now = session();
    const bool programLeft = programRuns(now);
    for (auto [ended, wait] : endedStarts) parts_.watches.ended(ended, wait, programLeft);
    look(now);
    settleWaitingStart();
}

void SessionKeeper::prepareNewRun(const std::vector<std::string>& environment) const {
    const std::filesystem::path config = process::variableOf(environment, "XDG_CONFIG_HOME").value_or("");
    DesktopLook::read(parts_.desktopConfig).writeTo(parts_.bus.address(), config);
    // What the bus starts from now on gets this start's environment, as it got the first one's.
    GDBusConnection* connection = connectToBus(parts_.bus.address());
    if (!connection) return;
    GVariantBuilder variables;
    g_variant_builder_init(&variables, G_VARIANT_TYPE("a{ss}"));
    for (const auto& entry :
         withVariables(environment, {sessionBusVariable, process::startReportVariable, sessionChannelVariable})) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos || !g_utf8_validate(entry.c_str(), -1, nullptr)) continue;
        g_variant_builder_add(&variables, "{ss}", entry.substr(0, equals).c_str(), entry.c_str() + equals + 1);
    }
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                                  g_variant_new("(a{ss})", &variables), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    closeConnection(connection);
}

void SessionKeeper::recordDetachedJobs(bool run) const {
    const auto record = parts_.runtime.detachedJobsRecord();
    if (run)
        fs::UniqueFd(::open(record.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    else
        ::unlink(record.c_str());
}

}  // namespace velmar::tools
