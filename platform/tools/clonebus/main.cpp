// clonebus --clone BUNDLE --home FOLDER --user-home FOLDER [--desktop-config FOLDER]
//          [--report-ends-at-launch] -- PROGRAM ARGUMENT…
//
// Keeps a clone's session: runs the clone's program (its launcher) on a session bus of the
// clone's own, so that a program that runs once per session bus never meets the original's
// running instance nor another clone's, and keeps its settings database below the clone's
// data. One keeper per clone: a later start of the clone hands its program to the keeper
// already running (KeeperChannel). The bus lives as long as the clone's processes: this
// program reaps what they leave behind and ends the bus once none is left but the services
// the bus itself started; then what the clone's program made at the top of its home goes to
// the user's home. The desktop's services stay reachable under their names (BusBridge, the
// tray through StatusNotifierBridge); the desktop's look is copied into the clone's settings
// (DesktopLook). A start's report is held until the start shows how it went (StartWatches). A
// failure before the program starts is reported to `open`.

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/tools/clonebus/BusBridge.h"
#include "platform/tools/clonebus/ChildPrograms.h"
#include "platform/tools/clonebus/CloneSessionBus.h"
#include "platform/tools/clonebus/DesktopLook.h"
#include "platform/tools/clonebus/KeeperChannel.h"
#include "platform/tools/clonebus/StartWatches.h"
#include "platform/tools/clonebus/StatusNotifierBridge.h"
#include "platform/tools/clonesession/CloneHome.h"
#include "platform/tools/clonesession/CloneRuntime.h"
#include "platform/tools/common/ToolSupport.h"

namespace {

using namespace velmar;
using namespace velmar::tools;

constexpr char toolName[] = "clonebus";
constexpr char usage[] =
    "clonebus --clone BUNDLE --home FOLDER --user-home FOLDER [--desktop-config FOLDER] [--report-ends-at-launch] -- "
    "PROGRAM [ARGUMENT ...]";
constexpr char busVariable[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr std::array<int, 4> watchedSignals{SIGCHLD, SIGTERM, SIGINT, SIGHUP};
constexpr guint lookInterval = 100;  // milliseconds between looks at a held start

struct Options {
    std::filesystem::path clone;
    std::filesystem::path home;
    std::filesystem::path userHome;
    std::filesystem::path desktopConfig;
    bool reportEndsAtLaunch = false;
    std::vector<std::string> command;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        auto value = [&](std::filesystem::path& into) {
            if (i + 1 >= argc) exitWithUsage(usage);
            into = argv[++i];
        };
        if (argument == "--clone") {
            value(options.clone);
        } else if (argument == "--home") {
            value(options.home);
        } else if (argument == "--user-home") {
            value(options.userHome);
        } else if (argument == "--desktop-config") {
            value(options.desktopConfig);
        } else if (argument == "--report-ends-at-launch") {
            options.reportEndsAtLaunch = true;
        } else if (argument == "--") {
            options.command.assign(argv + i + 1, argv + argc);
            break;
        } else {
            exitWithUsage(usage);
        }
    }
    if (options.command.empty() || !options.clone.is_absolute() || !options.home.is_absolute() ||
        !options.userHome.is_absolute())
        exitWithUsage(usage);
    return options;
}

// The desktop's bus: the session's address, else the user's bus in the runtime folder.
std::string desktopBusOf(const std::vector<std::string>& environment, const std::filesystem::path& userRuntime) {
    if (auto address = process::variableOf(environment, busVariable); address && !address->empty()) return *address;
    struct stat status {};
    const auto socket = userRuntime / "bus";
    if (userRuntime.is_absolute() && ::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
        return "unix:path=" + socket.string();
    return {};
}

// Two addresses of one bus: the same, but for the server's id one of them may leave out.
bool sameBus(std::string_view one, std::string_view other) {
    auto withoutId = [](std::string_view address) { return address.substr(0, address.find(",guid=")); };
    return withoutId(one) == withoutId(other);
}

int fail(const std::string& message) {
    process::reportStartFailure(std::string(toolName) + ": " + message);
    return reportFailure(toolName, message);
}

// The clone's session while it runs: its bus, the starts of its program, and what they leave,
// reaped as they end; once nothing but the bus is left, the loop stops.
class Keeper {
public:
    Keeper(GMainLoop* loop, CloneSessionBus& bus, StartWatches& watches) : loop_(loop), bus_(bus), watches_(watches) {}

    int status() const { return status_; }

    // Starts the clone's program on the bus; a failure goes to the start's report.
    bool start(KeptStart start) {
        auto environment = withVariables(start.environment, {busVariable, process::startReportVariable},
                                         {std::string(busVariable) + "=" + bus_.address()});
        std::vector<int> handedOn;
        if (start.report && start.programReports) {
            handedOn.push_back(start.report.get());
            environment.push_back(std::string(process::startReportVariable) + "=" + std::to_string(start.report.get()));
        }
        auto program = startChild(start.command.front(),
                                  std::vector<std::string>(start.command.begin() + 1, start.command.end()),
                                  environment, handedOn);
        if (!program) {
            if (start.report)
                process::reportStartFailureTo(start.report.release(), std::string(toolName) + ": " + program.error().message);
            reportFailure(toolName, program.error().message);
            return false;
        }
        started_.insert(*program);
        if (!firstProgram_) firstProgram_ = *program;
        // Without a runner of ours, the start is its program's start.
        if (start.programReports) watches_.hold(std::move(start.report), *program);
        return true;
    }

    static gboolean onSignals(gint fd, GIOCondition, gpointer data) {
        auto& self = *static_cast<Keeper*>(data);
        signalfd_siginfo info{};
        while (::read(fd, &info, sizeof info) == sizeof info)
            if (info.ssi_signo != SIGCHLD) self.passOn();
        self.reap();
        return G_SOURCE_CONTINUE;
    }

    static gboolean onStart(gint fd, GIOCondition, gpointer data) {
        auto& self = *static_cast<Keeper*>(data);
        fs::UniqueFd connection(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) return G_SOURCE_CONTINUE;
        // A start that fails has said so in its report: the keeper goes on for the others.
        if (auto start = KeeperChannel::receive(connection.get())) {
            self.start(std::move(*start));
            KeeperChannel::acknowledge(connection.get());
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean onFirstLook(gpointer data) {
        static_cast<Keeper*>(data)->reap();
        return G_SOURCE_REMOVE;
    }

    static gboolean onLook(gpointer data) {
        static_cast<Keeper*>(data)->watches_.look();
        return G_SOURCE_CONTINUE;
    }

private:
    // A request to end goes to the clone's processes (the launcher passes it to the program).
    void passOn() {
        for (pid_t child : childrenOfThisProcess())
            if (child != bus_.pid()) ::kill(child, SIGTERM);
    }

    void reap() {
        std::vector<std::pair<pid_t, int>> endedStarts;
        for (;;) {
            int wait = 0;
            pid_t ended = ::waitpid(-1, &wait, WNOHANG);
            if (ended <= 0) break;
            if (ended == bus_.pid()) bus_.forgetEnded();
            if (ended == firstProgram_) status_ = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
            if (started_.erase(ended)) endedStarts.emplace_back(ended, wait);
        }
        const bool cloneLeft = std::ranges::any_of(childrenOfThisProcess(), [&](pid_t child) {
            return child != bus_.pid() && !isServiceOfTheBus(child);
        });
        for (auto [ended, wait] : endedStarts) watches_.ended(ended, wait, cloneLeft);
        if (started_.empty() && !cloneLeft) g_main_loop_quit(loop_);
    }

    // A service the bus started for a name (its settings service, say), adopted by us once the
    // bus's own helper ended: it lives as long as the bus, and keeps neither alive.
    bool isServiceOfTheBus(pid_t child) const {
        std::ifstream file("/proc/" + std::to_string(child) + "/environ", std::ios::binary);
        const std::string starter = "DBUS_STARTER_ADDRESS=";
        for (std::string entry; std::getline(file, entry, '\0');)
            if (entry.starts_with(starter)) return sameBus(entry.substr(starter.size()), bus_.address());
        return false;
    }

    GMainLoop* loop_;
    CloneSessionBus& bus_;
    StartWatches& watches_;
    std::set<pid_t> started_;
    pid_t firstProgram_ = 0;
    int status_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    // The report stays ours until the clone's program holds it; nothing else we start gets it.
    fs::UniqueFd report;
    if (int fd = process::startReportDescriptor(); fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        report.reset(fd);
    }
    const auto environment = process::currentEnvironment();
    const CloneRuntime runtime{process::variableOf(environment, "XDG_RUNTIME_DIR").value_or(""),
                               process::variableOf(environment, "TMPDIR").value_or("")};
    if (!runtime.runtime.is_absolute()) return fail("the clone has no runtime folder");
    KeptStart first{options.command, environment, std::move(report), !options.reportEndsAtLaunch};

    // The clone runs: its keeper starts the program in the session it keeps. A keeper that was
    // ending as the start came leaves the lock to this one.
    std::optional<KeeperChannel> channel;
    for (int attempt = 1; !channel; ++attempt) {
        auto claimed = KeeperChannel::claim(runtime.keeperLock(), runtime.keeperSocket());
        if (!claimed) return fail(claimed.error().message);
        if (*claimed) {
            channel = std::move(*claimed);
            break;
        }
        auto handed = handToRunningKeeper(runtime.keeperSocket(), first);
        if (handed) return 0;
        if (attempt == 3) return fail(handed.error().message);
    }

    // Signals are read from a descriptor, and blocked before any thread starts.
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal : watchedSignals) sigaddset(&watched, signal);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) return fail("cannot watch signals");
    // What the clone's processes leave running when they end becomes ours, not process 1's.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const auto userRuntime = runtime.runtime.parent_path().filename() == clonesRuntimeFolder
                                 ? runtime.runtime.parent_path().parent_path()
                                 : std::filesystem::path();
    const std::string desktopBus = desktopBusOf(environment, userRuntime);
    auto look = DesktopLook::read(options.desktopConfig);

    auto bus = CloneSessionBus::start(withVariables(environment, {busVariable, process::startReportVariable}),
                                      runtime.busSocket().string());
    if (!bus) return fail(bus.error().message);
    auto bridge = BusBridge::start(bus->address(), desktopBus, desktopServicesKept());
    if (!bridge) {
        bus->stop();
        return fail(bridge.error().message);
    }
    auto tray = StatusNotifierBridge::start(bus->address(), desktopBus);
    look.writeTo(bus->address());

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    StartWatches watches(::getpid(), options.clone);
    Keeper keeper(loop, *bus, watches);
    if (!keeper.start(std::move(first))) {
        tray.reset();
        bridge->reset();
        bus->stop();
        return 127;
    }
    g_unix_fd_add(signals, G_IO_IN, Keeper::onSignals, &keeper);
    g_unix_fd_add(channel->listeningFd(), G_IO_IN, Keeper::onStart, &keeper);
    g_timeout_add(lookInterval, Keeper::onLook, &keeper);
    // What ended before the loop ran is reaped in it (a quit before the loop runs is lost).
    g_idle_add(Keeper::onFirstLook, &keeper);
    g_main_loop_run(loop);
    // A start from now on makes a keeper of its own.
    channel.reset();
    watches.releaseAll();
    tray.reset();
    bridge->reset();
    bus->stop();
    CloneHome{options.home, options.userHome, CloneDataFolders::of(options.clone)}.returnCreatedEntries();
    return keeper.status();
}
