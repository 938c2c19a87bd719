// clonebus --clone BUNDLE [--desktop-config FOLDER] [--report-ends-at-launch] [--brings-forward]
//          -- PROGRAM ARGUMENT…
//
// Keeps a clone's session: runs the clone's program (its launcher) on a session bus of the
// clone's own, so that a program that runs once per session bus never meets the original's
// running instance nor another clone's, and keeps its settings database below the clone's
// data. One keeper per clone: a later start of the clone hands its program to the keeper
// already running (KeeperChannel); a start from outside the clone (the user's Open) brings the
// running program's window forward instead. The session lasts as long as the clone's program
// (CloneProgram) and the jobs the user detached from it (SessionKeeper): what else the program
// left in the session (a bus it autolaunched, a program it started by itself) is asked to end
// once the program has ended and, a few seconds later, ended; once nothing of the clone runs,
// the bus goes, and so does this keeper. What the clone's program opens for the
// user runs outside the session, through the session's opener (see UserSession), which the
// session's root side starts at the keeper's request. The desktop's services stay reachable
// under their names (BusBridge, the tray through StatusNotifierBridge); the desktop's look is
// copied into the clone's settings (DesktopLook). A start's report is held until the start
// shows how it went (StartWatches). A failure before the program starts is reported to `open`.

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "platform/process/ProcessInfo.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/tools/clonebus/BusBridge.h"
#include "platform/tools/clonebus/ChildPrograms.h"
#include "platform/tools/clonebus/CloneSessionBus.h"
#include "platform/tools/clonebus/DesktopLook.h"
#include "platform/tools/clonebus/EarlyKeeperClaim.h"
#include "platform/tools/clonebus/KeeperChannel.h"
#include "platform/tools/clonebus/SessionKeeper.h"
#include "platform/tools/clonebus/StartWatches.h"
#include "platform/tools/clonebus/StatusNotifierBridge.h"
#include "platform/tools/clonesession/CloneProgram.h"
#include "platform/tools/clonesession/CloneRuntime.h"
#include "platform/tools/clonesession/CloneSession.h"
#include "platform/tools/clonesession/OwnEntriesBound.h"
#include "platform/tools/clonesession/SessionChannel.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/values/WholeNumber.h"

namespace {

using namespace velmar;
using namespace velmar::tools;

constexpr char toolName[] = "clonebus";
constexpr char usage[] =
    "clonebus --clone BUNDLE [--desktop-config FOLDER] [--report-ends-at-launch] [--brings-forward] -- "
    "PROGRAM [ARGUMENT ...]";
constexpr std::array<int, 4> watchedSignals{SIGCHLD, SIGTERM, SIGINT, SIGHUP};

struct Options {
    std::filesystem::path clone;
    std::filesystem::path desktopConfig;
    bool reportEndsAtLaunch = false;
    bool bringsForward = false;
    // The keeper's claim and its bus, made before this program's exec.
    std::string claimHandedOn;
    std::string busHandedOn;
    // The pipe `open` tells on once the clone's own entries are bound.
    int ownEntriesBound = -1;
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
        } else if (argument == "--desktop-config") {
            value(options.desktopConfig);
        } else if (argument == "--report-ends-at-launch") {
            options.reportEndsAtLaunch = true;
        } else if (argument == "--brings-forward") {
            options.bringsForward = true;
        } else if (argument == EarlyKeeperClaim::claimOption && i + 1 < argc) {
            options.claimHandedOn = argv[++i];
        } else if (argument == EarlyKeeperClaim::busOption && i + 1 < argc) {
            options.busHandedOn = argv[++i];
        } else if (argument == "--own-entries-bound" && i + 1 < argc) {
            const auto fd = wholeNumberOf<int>(argv[++i]);
            if (!fd || *fd < 3) exitWithUsage(usage);
            options.ownEntriesBound = *fd;
        } else if (argument == "--") {
            options.command.assign(argv + i + 1, argv + argc);
            break;
        } else {
            exitWithUsage(usage);
        }
    }
    if (options.command.empty() || !options.clone.is_absolute() ||
        options.claimHandedOn.empty() != options.busHandedOn.empty())
        exitWithUsage(usage);
    return options;
}

// The desktop's bus: the session's address, else the user's bus in the runtime folder.
std::string desktopBusOf(const std::vector<std::string>& environment, const std::filesystem::path& userRuntime) {
    if (auto address = process::variableOf(environment, sessionBusVariable); address && !address->empty()) return *address;
    struct stat status {};
    const auto socket = userRuntime / "bus";
    if (userRuntime.is_absolute() && ::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
        return "unix:path=" + socket.string();
    return {};
}

int fail(const std::string& message) {
    process::reportStartFailure(std::string(toolName) + ": " + message);
    return reportFailure(toolName, message);
}

// The socket the session's opener listens on, listening before the program starts: what the
// program opens at once waits there for the opener.
fs::UniqueFd listenForOpener(const CloneRuntime& runtime) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = runtime.openerSocket().string();
    if (path.size() >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path, path.c_str(), path.size());
    fs::UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening) return {};
    ::unlink(path.c_str());
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening.get(), 16) != 0)
        return {};
    return listening;
}

// The session's opener runs outside the session, started by its root side, which holds the
// other end of `channel`: it gets the socket it listens on and this keeper's pidfd, and ends
// with the keeper. Without a root side, what the clone opens runs in the clone's session.
void startOpener(fs::UniqueFd listening, const std::filesystem::path& record, std::optional<SessionChannel> channel) {
    fs::UniqueFd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
    if (!channel || !listening || !self) return;
    if (auto started = channel->startOpener(listening.get(), self.get(), record.string()); !started)
        reportFailure(toolName, "the session's opener: " + started.error().message);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (options.ownEntriesBound >= 0) ::fcntl(options.ownEntriesBound, F_SETFD, FD_CLOEXEC);
    // The report stays ours until the clone's program holds it; nothing else we start gets it.
    fs::UniqueFd report;
    if (int fd = process::startReportDescriptor(); fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        report.reset(fd);
    }
    // Taken (and its variable dropped) before the environment the program gets is read: the
    // channel is the keeper's alone.
    auto sessionChannel = SessionChannel::inherited();
    const auto environment = process::currentEnvironment();
    const CloneRuntime runtime{process::variableOf(environment, "XDG_RUNTIME_DIR").value_or(""),
                               process::variableOf(environment, "TMPDIR").value_or("")};
    if (!runtime.runtime.is_absolute()) return fail("the clone has no runtime folder");
    KeptStart first{options.command, environment, std::move(report), !options.reportEndsAtLaunch, options.bringsForward};
    DesktopLook::takeSettingsFolder(options.desktopConfig);

    // The clone runs: its keeper starts the program in the session it keeps. A keeper that was
    // ending as the start came leaves the lock to this one.
    std::optional<KeeperChannel> channel;
    std::optional<CloneSessionBus> busStarted;
    if (!options.claimHandedOn.empty()) {
        auto claim = EarlyKeeperClaim::takeOver(runtime, options.claimHandedOn, options.busHandedOn);
        if (!claim) return fail(claim.error().message);
        channel = std::move(claim->channel);
        busStarted = std::move(claim->bus);
    }
    for (int attempt = 1; !channel; ++attempt) {
        auto claimed = KeeperChannel::claim(runtime.keeperLock(), runtime.keeperSocket());
        if (!claimed) return fail(claimed.error().message);
        if (*claimed) {
            channel = std::move(*claimed);
            break;
        }
        auto handed = handToRunningKeeper(runtime.keeperSocket(), runtime.keeperLock(), first);
        if (handed && *handed == HandedStart::taken) return 0;
        if (handed) awaitKeeperEnd(runtime.keeperLock());
        if (attempt == 3) return fail(handed ? "the clone's last session did not end" : handed.error().message);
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

    // The bus takes a while to listen (`open` may have started it before this program loaded):
    // everything else the program waits for is made meanwhile, side by side, and what needs only
    // the desktop's bus is made before the clone's listens.
    auto bus = busStarted ? Expected<CloneSessionBus>(std::move(*busStarted))
                          : CloneSessionBus::start(environment, runtime.busSocket().string());
    if (!bus) return fail(bus.error().message);

    const auto userRuntime = runtime.runtime.parent_path().filename() == clonesRuntimeFolder
                                 ? runtime.runtime.parent_path().parent_path()
                                 : std::filesystem::path();
    const std::string desktopBus = desktopBusOf(environment, userRuntime);
    std::promise<std::string> listening;
    const std::shared_future<std::string> cloneBus = listening.get_future().share();
    auto busListening = std::async(std::launch::async, [&] {
        auto address = bus->awaitListening();
        listening.set_value(address ? *address : std::string());
        return address;
    });
    auto trayStarted = std::async(std::launch::async, StatusNotifierBridge::start, cloneBus, desktopBus);
    const std::filesystem::path cloneConfig = process::variableOf(environment, "XDG_CONFIG_HOME").value_or("");
    auto lookWritten = std::async(std::launch::async, [&] {
        const auto look = DesktopLook::read(options.desktopConfig);
        if (const auto& address = cloneBus.get(); !address.empty()) look.writeTo(address, cloneConfig);
    });
    // Handed back on the heap: GCC 12 takes the result's destruction in the task for a free of
    // memory never allocated (a known false positive).
    auto bridgeStarted = std::async(std::launch::async, [&] {
        return std::make_unique<Expected<std::unique_ptr<BusBridge>>>(
            BusBridge::start(cloneBus, desktopBus, desktopServicesKept()));
    });
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const CloneProgram program(options.clone);
    StartWatches watches(::getpid(), options.clone, program);
    SessionKeeper keeper({loop, *bus, watches, program, runtime,
                          SessionMembership(options.clone.parent_path(), sessionChannel.has_value()),
                          options.desktopConfig});

    // The program starts once the clone's own entries are bound; the channel is free from then on.
    Status ownEntries;
    if (options.ownEntriesBound >= 0) ownEntries = awaitOwnEntriesBound(options.ownEntriesBound);
    fs::UniqueFd openerSocket;
    if (sessionChannel && ownEntries) openerSocket = listenForOpener(runtime);

    auto address = busListening.get();
    auto tray = trayStarted.get();
    lookWritten.get();
    auto bridge = std::move(*bridgeStarted.get());
    if (!ownEntries || !address || !bridge) {
        const auto message = !ownEntries ? ownEntries.error().message
                             : address   ? bridge.error().message
                                         : address.error().message;
        tray.reset();
        bridge = std::unique_ptr<BusBridge>();
        bus->stop();
        return fail(message);
    }

    const bool started = keeper.start(std::move(first));
    // Asked for once the program is on its way; it settles the home's places when the keeper ends.
    startOpener(std::move(openerSocket), CloneSession::ownEntriesRecordOf(options.clone), std::move(sessionChannel));
    if (!started) {
        tray.reset();
        bridge->reset();
        bus->stop();
        return 127;
    }
    (*bridge)->awaitDesktopSides();
    keeper.watch(signals, channel->listeningFd());
    g_main_loop_run(loop);
    // A start from now on makes a keeper of its own, once this one and its bus have gone.
    channel->stopListening();
    watches.releaseAll();
    tray.reset();
    bridge->reset();
    bus->stop();
    channel.reset();
    return keeper.status();
}
