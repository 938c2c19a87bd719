// A clone of a real program, on a display of its own with a window manager (run it under
// tests/app/websiteclones/with-private-display): how soon its start is answered after its
// window shows, whether Open on the running clone brings its window forward and starts nothing,
// and, with --close, how soon the program ends once its window is closed, against the same
// program started outside a clone; each round's next Open must show the window again.
//
//   clone_window_bench [--rounds N] [--close] BUNDLE
//
// BUNDLE: a bundle the daemon made from a desktop entry (in its "/Applications"), copied as the
// clone's as the daemon copies it. It needs the test build's session support and the account
// "velmartest". A load on the machine is the caller's to make (stress-ng beside it).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/AlternatingRounds.h"
#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/plist/PropertyList.h"
#include "platform/process/ProcessInfo.h"
#include "platform/x11/X11Display.h"
#include "tests/platform/tools/CloneFixtures.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/WindowManagerDisplay.h"

namespace {

using namespace velmar;
using namespace velmar::testing;
namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char directMark[] = "VELMAR_BENCH_DIRECT=1";
constexpr auto windowLimit = 90s;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The clone: the generated bundle copied into the session's clone folder under a clone's
// identifier, as the daemon makes one.
FixtureClone copyAsClone(const DesktopSession& session, const fsys::path& bundle) {
    const auto folder = session.home() / "Library/Application Support/Velmar/Clones/c5B5B5B5B5B5B5B5B";
    FixtureClone clone{folder / "Clone.app", folder / "UserData"};
    fsys::create_directories(folder);
    fsys::copy(bundle, clone.bundle, fsys::copy_options::recursive | fsys::copy_options::copy_symlinks);
    auto info = plist::readFile(clone.bundle / "Contents/Info.plist");
    if (auto* dictionary = info ? info->as<plist::Dictionary>() : nullptr) {
        (*dictionary)["CFBundleIdentifier"] = plist::Value("com.ostry.velma.clone.5B5B5B5B5B5B5B5B");
        (void)plist::writeXmlFileAtomically(clone.bundle / "Contents/Info.plist", *info);
    }
    chownTree(session.home() / "Library", session.user().uid, session.user().gid);
    return clone;
}

class Trial {
public:
    Trial(DesktopSession& session, const FixtureClone& clone, const WindowManagerDisplay& manager,
          std::vector<std::string> display)
        : session_(session), clone_(clone), manager_(manager), display_(std::move(display)) {}

    bool ofTheClone(pid_t pid) const {
        return variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone_.userData.string();
    }
    static bool startedDirectly(pid_t pid) {
        auto environment = environmentOf(pid);
        return std::ranges::find(environment, std::string(directMark)) != environment.end();
    }

    std::vector<x11::ProcessWindow> windowsOf(const std::function<bool(pid_t)>& belongs) const {
        auto display = x11::X11Display::open();
        return display ? display->windowsOf(belongs) : std::vector<x11::ProcessWindow>{};
    }

    // Opens the clone as the daemon does; the seconds to its first window and to the answer.
    bool start(double& toWindow, double& toAnswer) {
        const auto began = Clock::now();
        auto opened = std::async(std::launch::async, [&] { return openClone(session_, clone_, {}, display_); });
        std::optional<double> shown, answered;
        while (secondsSince(began) < 90 && !(shown && answered)) {
            if (!shown && !windowsOf([&](pid_t pid) { return ofTheClone(pid); }).empty()) shown = secondsSince(began);
            if (!answered && opened.wait_for(0s) == std::future_status::ready) answered = secondsSince(began);
            std::this_thread::sleep_for(20ms);
        }
        auto result = opened.get();
        toAnswer = answered.value_or(secondsSince(began));
        if (result.status != 0) {
            std::printf("  the start failed (%d): %s\n", result.status, result.standardError.c_str());
            return false;
        }
        if (!shown) return false;
        toWindow = *shown;
        return true;
    }

    // Another window in front, then Open on the running clone: its window comes forward and no
    // program starts.
    bool bringsForward() {
        auto environment = session_.environment();
        environment.insert(environment.end(), display_.begin(), display_.end());
        session_.start({"/usr/bin/xterm", "-title", "other", "-e", "sleep", "600"}, environment, "/dev/null");
        const auto other = manager_.activeWindowTitled("other");
        const auto before = cloneProcesses();
        auto opened = openClone(session_, clone_, {}, display_);
        const auto cloneWindows = windowsOf([&](pid_t pid) { return ofTheClone(pid); });
        bool forward = opened.status == 0 && other != 0 &&
                       std::ranges::any_of(cloneWindows, [&](const x11::ProcessWindow& window) {
                           return manager_.comesToFront(window.window, 5s);
                       });
        const auto after = cloneProcesses();
        const bool nothingNew = std::ranges::all_of(after, [&](pid_t pid) { return std::ranges::find(before, pid) != before.end(); });
        std::printf("  open on the running clone: status %d, its window in front: %s, nothing new started: %s\n",
                    opened.status, forward ? "yes" : "no", nothingNew ? "yes" : "no");
        for (pid_t pid : session_.processes())
            if (!ofTheClone(pid) && commandLineOf(pid).size() > 2 && commandLineOf(pid)[2] == "other") ::kill(pid, SIGTERM);
        return forward && nothingNew;
    }

    // Asks the windows of `belongs` to close as the user does through the window manager; the
    // seconds until the processes of those windows have ended, and until none of `belongs` runs.
    std::pair<std::optional<double>, std::optional<double>> closeAndWait(const std::function<bool(pid_t)>& belongs) {
        auto display = x11::X11Display::open();
        if (!display) return {};
        std::vector<x11::ProcessWindow> windows;
        if (!eventually([&] { return !(windows = display->windowsOf(belongs)).empty(); }, 10s)) return {};
        const auto began = Clock::now();
        const auto closeWindow = display->atom("_NET_CLOSE_WINDOW");
        for (const auto& window : windows) display->send(display->root(), window.window, closeWindow, {XCB_CURRENT_TIME, 2});
        display->sync();
        std::optional<double> programEnded;
        while (secondsSince(began) < 120) {
            const auto left = session_.processes();
            if (!programEnded && std::ranges::none_of(windows, [&](const x11::ProcessWindow& window) {
                    return std::ranges::find(left, window.pid) != left.end();
                }))
                programEnded = secondsSince(began);
            if (std::ranges::none_of(left, belongs)) return {programEnded, secondsSince(began)};
            std::this_thread::sleep_for(10ms);
        }
        return {programEnded, std::nullopt};
    }

    std::vector<pid_t> cloneProcesses() const {
        auto all = session_.processes();
        std::erase_if(all, [&](pid_t pid) { return !ofTheClone(pid); });
        return all;
    }

private:
    DesktopSession& session_;
    const FixtureClone& clone_;
    const WindowManagerDisplay& manager_;
    std::vector<std::string> display_;
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t rounds = 5;
    bool close = false;
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
        if (std::strcmp(argv[first], "--rounds") == 0 && first + 1 < argc) rounds = std::stoul(argv[++first]);
        else if (std::strcmp(argv[first], "--close") == 0) close = true;
        else return 64;
    }
    if (first + 1 != argc) {
        std::fprintf(stderr, "usage: clone_window_bench [--rounds N] [--close] BUNDLE\n");
        return 64;
    }
    const fsys::path bundle = argv[first];
    auto user = testUser();
    if (!user) {
        std::fprintf(stderr, "%s\n", missingTestUser);
        return 1;
    }
    std::string why;
    auto manager = WindowManagerDisplay::start(why);
    if (!manager) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    bench::printMachine();
    TemporaryRoot root;
    DesktopSession session(root.path(), *user);
    const auto clone = copyAsClone(session, bundle);
    const std::vector<std::string> display{std::string("DISPLAY=") + std::getenv("DISPLAY")};
    Trial trial(session, clone, *manager, display);
    auto info = desktop::readGeneratedBundleInfo(clone.bundle);
    if (!info) {
        std::fprintf(stderr, "%s is no bundle made from a desktop entry\n", bundle.c_str());
        return 1;
    }
    // Outside a clone, the original bundle's runner starts the entry's command, as the
    // application starts the original.
    const auto plist = plist::readFile(bundle / "Contents/Info.plist");
    const auto executable = plist ? plist->string("CFBundleExecutable") : std::nullopt;
    if (!executable) {
        std::fprintf(stderr, "%s names no executable\n", bundle.c_str());
        return 1;
    }
    const auto original = bundle / "Contents/MacOS" / *executable;
    bool met = true;
    for (std::size_t round = 1; round <= rounds; ++round) {
        std::printf("round %zu, load %.2f\n", round, bench::loadAverage());
        double toWindow = 0, toAnswer = 0;
        if (!trial.start(toWindow, toAnswer)) {
            std::printf("  the clone showed no window\n");
            met = false;
            break;
        }
        std::printf("  start: window at %.2f s, answered at %.2f s (%.2f s after the window)\n", toWindow, toAnswer,
                    toAnswer - toWindow);
        met &= toAnswer - toWindow <= 0.5;
        if (round == 1) met &= trial.bringsForward();
        if (!close) {
            // Quit as the daemon quits a clone: every process of it asked to end.
            for (pid_t pid : trial.cloneProcesses()) ::kill(pid, SIGTERM);
            if (!eventually([&] { return trial.cloneProcesses().empty(); }))
                for (pid_t pid : trial.cloneProcesses()) ::kill(pid, SIGKILL);
            eventually([&] { return trial.cloneProcesses().empty(); });
            continue;
        }
        const auto [cloneProgramEnded, cloneEnded] =
            trial.closeAndWait([&](pid_t pid) { return trial.ofTheClone(pid); });
        // The same program outside a clone, closed the same way.
        auto environment = session.environment();
        environment.insert(environment.end(), display.begin(), display.end());
        environment.push_back(directMark);
        session.start({original.string()}, environment, root.path() / "direct.log");
        std::optional<double> directEnded;
        if (eventually([&] { return !trial.windowsOf(&Trial::startedDirectly).empty(); }, windowLimit))
            directEnded = trial.closeAndWait(&Trial::startedDirectly).first;
        auto seconds = [](std::optional<double> value) { return value ? std::to_string(*value) + " s" : std::string("never"); };
        std::printf("  closed: the clone's program ended after %s, its whole session after %s; outside a clone after %s\n",
                    seconds(cloneProgramEnded).c_str(), seconds(cloneEnded).c_str(), seconds(directEnded).c_str());
        met &= cloneProgramEnded && cloneEnded && directEnded && *cloneProgramEnded <= *directEnded + 1.0;
    }
    std::printf("%s\n", met ? "met" : "missed");
    return met ? 0 : 2;
}
