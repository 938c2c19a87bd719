// The quit before an uninstall against real processes, on a private display: a terminal that a
// bundle made from its entry started, with the user's detached work in it (a tmux server, a
// nohup job, a setsid job). The terminal goes; the work it started goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/desktop/EntryLaunchService.h"
#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/plist/PropertyList.h"
#include "platform/process/ProcessInfo.h"
#include "platform/x11/X11Display.h"
#include "tests/app/model/TaskWaiting.h"
#include "tests/support/CodeSigningSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;

struct QuitCase {
    const char* name;
    bool windowsFirst;   // as the uninstall quits: its windows asked first, then the daemon
    bool windowManager;  // a window manager runs, and is asked to close them
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

bool isRunning(pid_t pid) {
    auto entry = process::readProcess(pid);
    return entry.has_value();
}

// The display, once it answers: a server whose last client left starts over, and refuses
// connections for a moment.
std::optional<x11::X11Display> openDisplay() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto display = x11::X11Display::open();
    while (!display && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        display = x11::X11Display::open();
    }
    return display;
}

// Openbox on the display, once it manages windows; -1 when it does not come up. It names
// itself before it takes new windows: a window of the test's own is mapped until it lists it.
pid_t startWindowManager(const x11::X11Display& display) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto* connection = display.connection();
    const auto probe = xcb_generate_id(connection);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, display.root(), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    auto managed = [&] {
        if (!display.hasWindowManager()) return false;
        auto listed = display.cardinals(display.root(), display.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
        if (std::ranges::find(listed, probe) != listed.end()) return true;
        // Mapped again until it is taken: a map before the window manager took over stays unseen.
        xcb_unmap_window(connection, probe);
        xcb_map_window(connection, probe);
        xcb_flush(connection);
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ready = false;
    while (!(ready = managed()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    xcb_destroy_window(connection, probe);
    xcb_flush(connection);
    return ready ? pid : -1;
}

std::optional<pid_t> readPid(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

class TerminalQuit : public ::testing::TestWithParam<QuitCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "the bundle must be root's";
        ASSERT_TRUE(std::getenv("DISPLAY")) << "run on a display of its own (with-private-display)";
        for (const char* program : {"/usr/bin/xterm", "/usr/bin/tmux", "/usr/bin/openbox"})
            ASSERT_TRUE(fs::exists(program)) << program << " is missing: scripts/install-deps installs it";
        // Held for the whole test: a server whose last client leaves starts again, and a
        // program connecting meanwhile finds no display.
        display_ = openDisplay();
        ASSERT_TRUE(display_);
        if (GetParam().windowManager) {
            windowManagerPid_ = startWindowManager(*display_);
            ASSERT_GT(windowManagerPid_, 0) << "the window manager did not start";
        }
        // A terminal of its own: no other xterm of this machine is this bundle's.
        terminal_ = root_.path() / "bin/xterm";
        fs::create_directories(terminal_.parent_path());
        fs::copy_file("/usr/bin/xterm", terminal_);
        fs::permissions(terminal_, fs::perms(0755));
        work_ = root_.path() / "work";
        fs::create_directories(work_);
        const auto jobs = root_.path() / "jobs.sh";
        const auto socket = "velmar-quit-" + std::to_string(::getpid());
        // What a user types into the terminal, then the shell waits for more.
        velmar::testing::writeTextFile(jobs,
                                       "#!/bin/sh\ncd " + work_.string() + "\n"
                                       "echo $$ >shell.pid\n"
                                       "tmux -L " + socket + " -f /dev/null new-session -d sleep 600\n"
                                       "tmux -L " + socket + " display-message -p '#{pid}' >tmux.pid\n"
                                       "nohup sleep 601 >/dev/null 2>&1 &\necho $! >nohup.pid\n"
                                       "setsid sleep 602 >/dev/null 2>&1 </dev/null &\necho $! >setsid.pid\n"
                                       "touch ready\nwhile :; do sleep 1; done\n",
                                       0755);

        applications_ = root_.path() / "Applications";
        bundle_ = applications_ / "XTerm.app";
        desktop::GeneratedBundleInfo info;
        info.desktopFileId = "test-xterm.desktop";
        info.entryPath = "/usr/share/applications/test-xterm.desktop";
        info.contentHash = "00ff";
        info.programs = {terminal_};
        info.package = desktop::OwningPackage{"dpkg", "test-xterm", "1"};
        plist::Dictionary dictionary{{"CFBundleIdentifier", "desktop.test-xterm"}, {"CFBundleName", "XTerm"},
                                     {"CFBundleExecutable", "desktoprun"}, {"CFBundlePackageType", "APPL"}};
        dictionary.emplace(desktop::generatedBundleKey, info.toPropertyList());
        velmar::testing::writeTextFile(bundle_ / "Contents/Info.plist", plist::toXml(plist::Value(dictionary)).value());
        velmar::testing::writeTextFile(bundle_ / desktop::generatedEntryFile,
                                       "[Desktop Entry]\nType=Application\nName=XTerm\nExec=" + terminal_.string() +
                                           " -e /bin/sh " + jobs.string() + "\n");
        const auto runner = bundle_ / "Contents/MacOS/desktoprun";
        fs::create_directories(runner.parent_path());
        fs::copy_file(velmar::testing::buildToolsFolder() / "desktoprun", runner);
        fs::permissions(runner, fs::perms(0755));
        bundle_ = fs::canonical(bundle_);

        // Started as the desktop starts it: detached, in a session of its own.
        terminalPid_ = ::fork();
        if (terminalPid_ == 0) {
            ::setsid();
            ::execl(runner.c_str(), runner.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(terminalPid_, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(work_ / "ready") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(work_ / "ready")) << "the terminal did not run the jobs";
        // Its window shown, as a user who types into it sees it.
        auto shown = [&] {
            for (auto [window, pid] : display_->windowsOf({terminalPid_})) {
                std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                    xcb_get_window_attributes_reply(display_->connection(),
                                                    xcb_get_window_attributes(display_->connection(), window), nullptr),
                    &std::free);
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) return true;
            }
            return false;
        };
        while (!shown() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(shown()) << "the terminal's window is not shown";
        for (const char* file : {"shell.pid", "tmux.pid", "nohup.pid", "setsid.pid"}) {
            auto pid = readPid(work_ / file);
            ASSERT_TRUE(pid) << file;
            jobs_[file] = *pid;
        }
    }

    void TearDown() override {
        for (const auto& [file, pid] : jobs_) ::kill(pid, SIGKILL);
        for (auto* pid : {&terminalPid_, &windowManagerPid_})
            if (*pid > 0) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
            }
    }

    // Whether the terminal ended, reaped as it ends.
    bool terminalEnded() {
        if (::waitpid(terminalPid_, nullptr, WNOHANG) != terminalPid_) return false;
        terminalPid_ = -1;
        return true;
    }

    velmar::testing::TemporaryRoot root_;
    fs::path terminal_, work_, applications_, bundle_;
    pid_t terminalPid_ = -1;
    pid_t windowManagerPid_ = -1;
    std::optional<x11::X11Display> display_;
    std::map<std::string, pid_t> jobs_;
};

TEST_P(TerminalQuit, EndsTheTerminalAndLeavesTheWorkStartedInItRunning) {
    // What is the terminal's, as the running state, the quit and the leftovers see it.
    const auto set = desktop::GeneratedApplicationSet::readFolder(applications_);
    ASSERT_TRUE(set.find(bundle_));
    auto claimOf = [&](pid_t pid) {
        auto entry = process::readProcess(pid, {.dataFolders = true});
        return entry ? set.claim(*entry, bundle_) : process::ProcessClaim::notClaimed;
    };
    EXPECT_EQ(claimOf(terminalPid_), process::ProcessClaim::claimed);
    for (const auto& [file, pid] : jobs_) EXPECT_EQ(claimOf(pid), process::ProcessClaim::notClaimed) << file;

    if (GetParam().windowsFirst) {
        EXPECT_TRUE(awaitWithin(EntryLaunchService().closeApplicationWindows(bundle_)));
    }
    auto quit = helper::terminateApplicationGracefully(bundle_, 0, 5.0, helper::monotonicSeconds);
    ASSERT_TRUE(quit) << quit.error().displayText();
    EXPECT_TRUE(*quit);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!terminalEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(terminalPid_, -1) << "the terminal still runs";
    for (const char* file : {"tmux.pid", "nohup.pid", "setsid.pid"})
        EXPECT_TRUE(isRunning(jobs_[file])) << file << " ended with the terminal";
}

INSTANTIATE_TEST_SUITE_P(Quits, TerminalQuit,
                         ::testing::Values(QuitCase{"WindowsAskedFirst", true, false},
                                           QuitCase{"WindowsAskedThroughTheWindowManager", true, true},
                                           QuitCase{"EndedByTheDaemonAlone", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app::testing

namespace velmar::app::testing {
namespace {

// A window that does not say its process (ImageMagick's display makes one) is found by its
// client's process and asked to close, with a window manager and without: the program ends by
// itself, before anything would end it.
class WindowWithoutPid : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("DISPLAY")) << "run on a display of its own (with-private-display)";
        display_ = openDisplay();
        ASSERT_TRUE(display_);
        if (GetParam()) {
            windowManagerPid_ = startWindowManager(*display_);
            ASSERT_GT(windowManagerPid_, 0) << "the window manager did not start";
        }
    }
    void TearDown() override {
        for (auto* pid : {&programPid_, &windowManagerPid_})
            if (*pid > 0) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
            }
    }

    std::optional<x11::X11Display> display_;
    pid_t programPid_ = -1;
    pid_t windowManagerPid_ = -1;
};

TEST_P(WindowWithoutPid, IsFoundByItsClientsProcessAndAskedToClose) {
    programPid_ = ::fork();
    if (programPid_ == 0) {
        ::execl(VELMAR_WINDOW_WITHOUT_PID, VELMAR_WINDOW_WITHOUT_PID, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::vector<EntryLaunchService::ProcessWindow> windows;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (windows.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        windows = EntryLaunchService::windowsOfProcesses({programPid_});
    }
    ASSERT_EQ(windows.size(), 1u) << "its window is not found; listed: "
                                  << display_->cardinals(display_->root(), display_->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW).size();
    EXPECT_EQ(windows.front().pid, programPid_);
    EXPECT_TRUE(display_->cardinals(windows.front().window, display_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL).empty());

    // Asked again each second, as the quit asks: a window that came up a moment ago may not
    // yet say which messages it takes.
    int status = 0;
    pid_t ended = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto asked = std::chrono::steady_clock::time_point{};
         (ended = ::waitpid(programPid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until;) {
        if (std::chrono::steady_clock::now() - asked >= std::chrono::seconds(1)) {
            EntryLaunchService::askWindowsToClose(windows);
            asked = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(ended, programPid_) << "it was not asked to close";
    programPid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "it ended otherwise than by closing its window";
}

INSTANTIATE_TEST_SUITE_P(Quits, WindowWithoutPid, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ThroughTheWindowManager" : "WithoutAWindowManager"); });

}  // namespace
}  // namespace velmar::app::testing
