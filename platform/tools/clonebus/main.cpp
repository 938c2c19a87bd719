// clonebus [--desktop-config FOLDER] [--report-ends-at-launch] -- PROGRAM ARGUMENT…
//
// Runs a clone's program (its launcher) on a session bus of the clone's own, so that a
// program that runs once per session bus never meets the original's running instance nor
// another clone's, and keeps its settings database below the clone's data. The bus lives as
// long as the clone's processes: this program reaps what they leave behind and ends the bus
// once none is left but the services the bus itself started. The desktop's notifications,
// secret service, portals and accessibility bus stay reachable under their names (BusBridge);
// the desktop's look is copied into the clone's settings (DesktopLook). A failure before the
// program starts is reported to `open`.

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/tools/clonebus/BusBridge.h"
#include "platform/tools/clonebus/ChildPrograms.h"
#include "platform/tools/clonebus/CloneSessionBus.h"
#include "platform/tools/clonebus/DesktopLook.h"
#include "platform/tools/common/ToolSupport.h"

namespace {

using namespace velmar;
using namespace velmar::tools;

constexpr char toolName[] = "clonebus";
constexpr char usage[] = "clonebus [--desktop-config FOLDER] [--report-ends-at-launch] -- PROGRAM [ARGUMENT ...]";
constexpr char busVariable[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr std::array<int, 4> watchedSignals{SIGCHLD, SIGTERM, SIGINT, SIGHUP};

struct Options {
    std::filesystem::path desktopConfig;
    bool reportEndsAtLaunch = false;
    std::vector<std::string> command;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--desktop-config" && i + 1 < argc) {
            options.desktopConfig = argv[++i];
        } else if (argument == "--report-ends-at-launch") {
            options.reportEndsAtLaunch = true;
        } else if (argument == "--") {
            options.command.assign(argv + i + 1, argv + argc);
            break;
        } else {
            exitWithUsage(usage);
        }
    }
    if (options.command.empty()) exitWithUsage(usage);
    return options;
}

// The desktop's bus: the session's address, else the user's bus in the runtime folder.
std::string desktopBusOf(const std::vector<std::string>& environment) {
    if (auto address = process::variableOf(environment, busVariable); address && !address->empty()) return *address;
    auto runtime = process::variableOf(environment, "XDG_RUNTIME_DIR");
    struct stat status {};
    if (runtime && runtime->starts_with('/') && ::stat((*runtime + "/bus").c_str(), &status) == 0 &&
        S_ISSOCK(status.st_mode))
        return "unix:path=" + *runtime + "/bus";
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

// The clone's program and what it leaves: reaped as they end; once the program has ended and
// nothing but the bus is left, the loop stops.
class Supervision {
public:
    Supervision(GMainLoop* loop, CloneSessionBus& bus, pid_t program) : loop_(loop), bus_(bus), program_(program) {}

    int status() const { return status_; }

    static gboolean onSignals(gint fd, GIOCondition, gpointer data) {
        auto& self = *static_cast<Supervision*>(data);
        signalfd_siginfo info{};
        while (::read(fd, &info, sizeof info) == sizeof info)
            if (info.ssi_signo != SIGCHLD) self.passOn(static_cast<int>(info.ssi_signo));
        self.reap();
        return G_SOURCE_CONTINUE;
    }

private:
    // A request to end goes to the clone's processes (the launcher passes it to the program).
    void passOn(int) {
        for (pid_t child : childrenOfThisProcess())
            if (child != bus_.pid()) ::kill(child, SIGTERM);
    }

    void reap() {
        for (;;) {
            int wait = 0;
            pid_t ended = ::waitpid(-1, &wait, WNOHANG);
            if (ended <= 0) break;
            if (ended == bus_.pid()) bus_.forgetEnded();
            if (ended == program_) {
                program_ = -1;
                status_ = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
            }
        }
        if (program_ > 0) return;
        auto left = childrenOfThisProcess();
        if (std::ranges::all_of(left, [&](pid_t child) { return child == bus_.pid() || isServiceOfTheBus(child); }))
            g_main_loop_quit(loop_);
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
    pid_t program_;
    int status_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    // The report stays ours until the clone's program holds it; nothing else we start gets it.
    if (int report = process::startReportDescriptor(); report >= 0) ::fcntl(report, F_SETFD, FD_CLOEXEC);

    // Signals are read from a descriptor, and blocked before any thread starts.
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal : watchedSignals) sigaddset(&watched, signal);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) return fail("cannot watch signals");
    // What the clone's processes leave running when they end becomes ours, not process 1's.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const auto environment = process::currentEnvironment();
    const std::string desktopBus = desktopBusOf(environment);
    auto look = DesktopLook::read(options.desktopConfig);

    auto bus = CloneSessionBus::start(withVariables(environment, {busVariable, process::startReportVariable}));
    if (!bus) return fail(bus.error().message);
    auto bridge = BusBridge::start(bus->address(), desktopBus, desktopServicesKept());
    if (!bridge) {
        bus->stop();
        return fail(bridge.error().message);
    }
    look.writeTo(bus->address());

    auto programEnvironment = withVariables(environment, {busVariable}, {std::string(busVariable) + "=" + bus->address()});
    std::vector<int> handedOn;
    if (int report = process::startReportDescriptor(); report >= 0 && !options.reportEndsAtLaunch)
        handedOn.push_back(report);
    else
        programEnvironment = withVariables(programEnvironment, {process::startReportVariable});
    auto program = startChild(options.command.front(),
                              std::vector<std::string>(options.command.begin() + 1, options.command.end()),
                              programEnvironment, handedOn);
    if (!program) {
        bus->stop();
        return fail(program.error().message);
    }
    process::releaseStartReport();

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Supervision supervision(loop, *bus, *program);
    g_unix_fd_add(signals, G_IO_IN, Supervision::onSignals, &supervision);
    Supervision::onSignals(signals, G_IO_IN, &supervision);
    g_main_loop_run(loop);
    bridge->reset();
    bus->stop();
    return supervision.status();
}
