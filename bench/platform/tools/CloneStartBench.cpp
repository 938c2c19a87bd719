// A clone's start to its first window against the same program started directly, alternating in
// one run, on a display of its own (Xvfb): the clone started as the daemon starts it (launchctl
// making its session, open, the keeper and its bus, the bundle's runner), with a given number of
// entries in the user's home, which a clone's start must not grow with.
//
//   clone_start_bench [--rounds N] [--entries N[,N…]] PROGRAM [ARGUMENT …]
//
// It needs the test build's session support, the account "velmartest", Xvfb and the program.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/AlternatingRounds.h"
#include "tests/platform/tools/CloneFixtures.h"
#include "tests/support/DesktopSession.h"

namespace {

using namespace velmar;
using namespace velmar::testing;
namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr auto windowLimit = 60s;

// A display of the benchmark's own, with no window manager: a program's first window is the
// first viewable child of the root.
class OwnDisplay {
public:
    OwnDisplay() {
        for (int number = 140; number < 200; ++number) {
            if (fsys::exists("/tmp/.X11-unix/X" + std::to_string(number))) continue;
            name_ = ":" + std::to_string(number);
            server_ = ::fork();
            if (server_ == 0) {
                ::setsid();
                ::execl("/usr/bin/Xvfb", "Xvfb", name_.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            for (int wait = 0; wait < 200 && !fsys::exists("/tmp/.X11-unix/X" + std::to_string(number)); ++wait)
                std::this_thread::sleep_for(25ms);
            connection_ = xcb_connect(name_.c_str(), nullptr);
            if (connection_ && !xcb_connection_has_error(connection_)) {
                root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
                return;
            }
        }
        throw std::runtime_error("no display of its own");
    }
    ~OwnDisplay() {
        if (connection_) xcb_disconnect(connection_);
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
    }

    const std::string& name() const { return name_; }

    std::size_t viewableWindows() {
        std::size_t count = 0;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!tree) return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes =
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect) ++count;
            std::free(attributes);
        }
        std::free(tree);
        return count;
    }

    // Seconds from `start` (which starts something) until a window shows; none when none does
    // or the start fails. The window is looked for while the start runs: a clone's `open`
    // returns once its start has been reported, which may come after the window (the keeper
    // looks at a held start every tenth of a second).
    std::optional<double> timeToWindow(const std::function<bool()>& start) {
        const auto began = std::chrono::steady_clock::now();
        auto started = std::async(std::launch::async, start);
        std::optional<bool> startWent;  // once the start has returned
        std::optional<double> shown;
        for (;;) {
            if (viewableWindows() > 0) {
                shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                break;
            }
            if (!startWent && started.wait_for(0s) == std::future_status::ready) startWent = started.get();
            if ((startWent && !*startWent) || std::chrono::steady_clock::now() - began > windowLimit) break;
            std::this_thread::sleep_for(2ms);
        }
        if (!startWent) startWent = started.get();
        if (!*startWent) return std::nullopt;
        return shown;
    }

    bool noWindowLeft() {
        for (auto waited = 0ms; waited < 20s; waited += 20ms) {
            if (viewableWindows() == 0) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    std::string name_;
    pid_t server_ = 0;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

constexpr char accessibilityLauncher[] = "/usr/libexec/at-spi-bus-launcher";

// What the desktop runs for the whole session: its bus, and the accessibility bus with its
// launcher, which a desktop session starts when it begins (at-spi-dbus-bus.desktop). Without
// it a Qt program started directly would skip the accessibility a clone's program is given
// through the bridge, and the two starts would not do the same work.
bool keptForTheSession(pid_t pid) {
    auto words = commandLineOf(pid);
    if (words.empty()) return false;
    if (words.front() == accessibilityLauncher || words.front() == "/usr/libexec/at-spi2-registryd") return true;
    return words.front().find("dbus-daemon") != std::string::npos &&
           std::ranges::any_of(words, [](const std::string& word) {
               return word == "--session" || word.find("accessibility.conf") != std::string::npos;
           });
}

void startAccessibilityBus(DesktopSession& session, const std::vector<std::string>& environment, const fsys::path& log) {
    if (::access(accessibilityLauncher, X_OK) != 0) return;
    session.start({accessibilityLauncher, "--launch-immediately"}, environment, log);
    for (auto waited = 0ms; waited < 10s; waited += 50ms) {
        auto found = session.run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"},
                                 session.environment());
        if (found.standardOutput.find("boolean true") != std::string::npos) return;
        std::this_thread::sleep_for(50ms);
    }
    std::fprintf(stderr, "the accessibility bus did not start\n");
}

// Ends every process of the session (the clone's, its opener, the program started directly)
// but what the desktop keeps for the whole session, and waits for them.
void endEverything(const DesktopSession& session) {
    for (int round = 0; round < 100; ++round) {
        auto processes = session.processes();
        std::erase_if(processes, keptForTheSession);
        if (processes.empty()) return;
        for (pid_t pid : processes) ::kill(pid, round < 50 ? SIGTERM : SIGKILL);
        std::this_thread::sleep_for(50ms);
    }
}

std::vector<std::size_t> countsOf(const std::string& text) {
    std::vector<std::size_t> counts;
    std::stringstream list(text);
    for (std::string one; std::getline(list, one, ',');) counts.push_back(std::stoul(one));
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t rounds = 5;
    std::vector<std::size_t> entryCounts{60, 20000};
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; first += 2) {
        if (first + 1 >= argc) return 64;
        if (std::strcmp(argv[first], "--rounds") == 0) rounds = std::stoul(argv[first + 1]);
        if (std::strcmp(argv[first], "--entries") == 0) entryCounts = countsOf(argv[first + 1]);
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: clone_start_bench [--rounds N] [--entries N[,N...]] PROGRAM [ARGUMENT ...]\n");
        return 64;
    }
    std::vector<std::string> command(argv + first, argv + argc);
    // The direct start runs the program without a shell's search.
    if (command.front().find('/') == std::string::npos)
        for (const char* folder : {"/usr/local/bin/", "/usr/bin/", "/bin/"})
            if (::access((folder + command.front()).c_str(), X_OK) == 0) {
                command.front() = folder + command.front();
                break;
            }
    auto user = testUser();
    if (!user) {
        std::fprintf(stderr, "%s\n", missingTestUser);
        return 1;
    }
    bench::printMachine();
    OwnDisplay display;
    bool met = true;
    for (auto entries : entryCounts) {
        TemporaryRoot root;
        DesktopSession session(root.path(), *user);
        for (std::size_t i = 0; i < entries; ++i) writeTextFile(session.home() / ("entry-" + std::to_string(i)), "");
        chownTree(session.home(), user->uid, user->gid);
        std::string exec = "Exec=";
        for (const auto& word : command) exec += word + " ";
        const auto clone = makeClone(session, "5A5A5A5A5A5A5A5A", exec + "\n", fixtureBundleInfo({command.front()}));
        auto environment = session.environment();
        environment.push_back("DISPLAY=" + display.name());
        startAccessibilityBus(session, environment, root.path() / "accessibility.log");

        auto direct = [&]() -> std::optional<double> {
            auto time = display.timeToWindow([&] {
                session.start(command, environment, root.path() / "direct.log");
                return true;
            });
            if (!time) std::fprintf(stderr, "the program started directly showed no window\n");
            endEverything(session);
            if (!display.noWindowLeft()) {
                std::fprintf(stderr, "a window stayed after its program ended\n");
                return std::nullopt;
            }
            return time;
        };
        auto throughTheClone = [&]() -> std::optional<double> {
            auto time = display.timeToWindow([&] {
                auto result = openClone(session, clone, {}, {"DISPLAY=" + display.name()});
                if (result.status != 0)
                    std::fprintf(stderr, "the clone's start failed (%d): %s%s\n", result.status, result.standardOutput.c_str(), result.standardError.c_str());
                return result.status == 0;
            });
            if (!time) std::fprintf(stderr, "the clone showed no window\n");
            endEverything(session);
            if (!display.noWindowLeft()) {
                std::fprintf(stderr, "a window stayed after its program ended\n");
                return std::nullopt;
            }
            return time;
        };
        std::printf("load %.2f, %zu entries in the home\n", bench::loadAverage(), entries);
        auto summary = bench::compareInRounds(rounds, throughTheClone, direct);
        if (!summary) {
            std::fprintf(stderr, "a start showed no window\n");
            return 1;
        }
        std::printf("clone %.3f s, direct %.3f s, load %.2f\n", summary->subjectMedian, summary->baselineMedian,
                    bench::loadAverage());
        met &= bench::printRatio(command.front() + " clone start / direct start, " + std::to_string(entries) + " entries",
                                 *summary, 1.2);
    }
    return met ? 0 : 2;
}
