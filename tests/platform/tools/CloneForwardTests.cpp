// Open on a running clone, on a private display with a window manager: the clone's program (a
// terminal, or a program whose window does not say its process, as a Tk program's does not) lies
// behind another terminal the user is typing in. Each Open from outside the clone (the
// application's, or the desktop menu's) brings the clone's window forward, and starts nothing,
// whatever lies between the clone's start and the window's process (a launcher script and a
// splash program that starts the real binary, as a distribution's office suite has), and the
// clone's start is answered as soon as its window shows, whatever signals its program ignores.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>

#include "platform/tools/clonebus/StartWatches.h"
#include "platform/x11/X11Display.h"
#include "tests/platform/tools/CloneFixtures.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/WindowManagerDisplay.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr char terminal[] = "/usr/bin/xterm";

enum class Program {
    terminal,             // the entry runs the terminal
    behindASplash,        // the entry runs a launcher script, which runs a splash program, which starts it
    ignoringHangUp,       // the same, and the terminal ignores the hang-up signal, as a word processor does
    windowWithoutAPid,    // the entry runs a program whose window does not say its process
};

struct Chain {
    const char* name;
    Program program;
};

// A launcher script that runs the splash program and waits for it; the splash program starts
// the real binary and waits for it.
constexpr char launcherScript[] = "#!/bin/sh\n\"${0%/*}/velmar-splash\" \"$@\"\nexit $?\n";
constexpr char splashScript[] = "#!/bin/sh\n/usr/bin/xterm -title clone -e sleep 600 &\nwait\n";
constexpr char ignoringSplashScript[] = "#!/bin/sh\ntrap '' HUP\n/usr/bin/xterm -title clone -e sleep 600 &\nwait\n";

// The test account's desktop session on the private display, with a window manager.
class OnAPrivateDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        auto user = testUser();
        ASSERT_TRUE(user) << missingTestUser;
        ASSERT_TRUE(fsys::exists(terminal)) << terminal << " is missing: scripts/install-deps installs it";
        std::string why;
        display = WindowManagerDisplay::start(why);
        ASSERT_TRUE(display) << why;
        desktop = {std::string("DISPLAY=") + std::getenv("DISPLAY")};
        session.emplace(root.path(), *user);
    }

    // The session's processes running that command.
    std::vector<pid_t> running(const std::vector<std::string>& command) const {
        auto found = session->processes();
        std::erase_if(found, [&](pid_t pid) { return commandLineOf(pid) != command; });
        return found;
    }

    TemporaryRoot root;
    std::unique_ptr<WindowManagerDisplay> display;
    std::vector<std::string> desktop;
    std::optional<DesktopSession> session;
};

class RunningCloneForward : public OnAPrivateDesktop, public ::testing::WithParamInterface<Chain> {
protected:
    void SetUp() override {
        OnAPrivateDesktop::SetUp();
        if (HasFatalFailure()) return;
        const auto exec = entry();
        clone = makeClone(*session, "0F0F1E1E2D2D3C3C", exec, fixtureBundleInfo({entryProgram}));

        // The answer is looked for while the window comes: the start is held until it shows.
        auto opening = std::async(std::launch::async, [&] { return openClone(*session, clone, {}, desktop); });
        cloneWindow = display->activeWindowTitled("clone");
        const auto shown = std::chrono::steady_clock::now();
        const auto opened = opening.get();
        answeredAfterTheWindow = std::chrono::steady_clock::now() - shown;
        ASSERT_EQ(opened.status, 0) << opened.standardError;
        ASSERT_NE(cloneWindow, 0u) << "the clone's window was not shown";
        auto environment = session->environment();
        environment.insert(environment.end(), desktop.begin(), desktop.end());
        session->start({terminal, "-title", "other", "-e", "sleep", "600"}, environment, root.path() / "other.log");
        otherWindow = display->activeWindowTitled("other");
        ASSERT_NE(otherWindow, 0u) << "the other window did not come over the clone's";
        ASSERT_TRUE(display->markTypedIn(otherWindow));
    }

    // The clone's entry, with the scripts it runs written beside it; the program it names, and
    // the one whose window shows.
    std::string entry() {
        const auto folder = root.path() / "fixtures";
        switch (GetParam().program) {
            case Program::terminal:
                entryProgram = program = terminal;
                return std::string("Exec=") + terminal + " -title clone -e sleep 600\n";
            case Program::windowWithoutAPid:
                entryProgram = program = VELMAR_WINDOW_WITHOUT_PID;
                return std::string("Exec=") + VELMAR_WINDOW_WITHOUT_PID + " clone\n";
            case Program::behindASplash:
            case Program::ignoringHangUp:
                program = terminal;
                entryProgram = folder / "velmar-launcher";
                writeTextFile(entryProgram, launcherScript, 0755);
                writeTextFile(folder / "velmar-splash",
                              GetParam().program == Program::ignoringHangUp ? ignoringSplashScript : splashScript, 0755);
                ::chmod(folder.c_str(), 0755);
                return "Exec=" + entryProgram.string() + "\n";
        }
        return {};
    }

    // The clone's starts of its program.
    std::size_t clonePrograms() const {
        return std::ranges::count_if(session->processes(), [&](pid_t pid) {
            const auto command = commandLineOf(pid);
            return !command.empty() && command.front() == program &&
                   variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string();
        });
    }

    FixtureClone clone;
    fsys::path entryProgram;
    std::string program;
    xcb_window_t cloneWindow = 0, otherWindow = 0;
    std::chrono::steady_clock::duration answeredAfterTheWindow{};
};

// Held until its window shows, not until the keeper's time is up.
TEST_P(RunningCloneForward, ItsStartIsAnsweredOnceItsWindowShows) {
    EXPECT_LT(answeredAfterTheWindow, tools::startWatchTime / 2)
        << std::chrono::duration<double>(answeredAfterTheWindow).count() << " s after the window showed";
}

TEST_P(RunningCloneForward, EveryOpenBringsItsWindowForwardAndStartsNothing) {
    // Again and again: each request reaches the window manager, whatever becomes of the
    // connection that sent it.
    for (int time = 0; time < 10; ++time) {
        ASSERT_TRUE(display->putInFront(otherWindow)) << "the other window is not in front";
        auto opened = openClone(*session, clone, {}, desktop);
        EXPECT_EQ(opened.status, 0) << opened.standardError;
        EXPECT_TRUE(display->comesToFront(cloneWindow, 5s))
            << "time " << time << ": active " << display->activeWindow() << ", on top " << display->topWindow()
            << "; the clone's is " << cloneWindow;
    }
    EXPECT_EQ(clonePrograms(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Programs, RunningCloneForward,
                         ::testing::Values(Chain{"TheProgramItself", Program::terminal},
                                           Chain{"BehindALauncherAndASplash", Program::behindASplash},
                                           Chain{"IgnoringHangUpBehindALauncher", Program::ignoringHangUp},
                                           Chain{"AWindowWithoutAProcessId", Program::windowWithoutAPid}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether a top-level window of that title shows now.
bool shownTitled(const std::string& title) {
    auto shown = x11::X11Display::open();
    return shown && std::ranges::any_of(shown->topLevelWindows(), [&](xcb_window_t window) {
               return shown->text(window, XCB_ATOM_WM_NAME) == title;
           });
}

// The clone's program leaves a job detached with `nohup` that shows a window of its own ("job")
// and shows its own ("clone"); once the job's marker is there, the program waits a moment
// before it shows its window ("again").
constexpr char leavingAJobWindow[] =
    "#!/bin/sh\n"
    "if [ -e \"$HOME/velmar-job-left\" ]; then sleep 0.5; exec \"$0.window\" again; fi\n"
    ": > \"$HOME/velmar-job-left\"\n"
    "nohup \"$0.window\" job >/dev/null 2>&1 &\n"
    "exec \"$0.window\" clone\n";

// A window of a job detached from the clone's last run tells nothing of the next start, which is
// answered once its own program's window shows.
using CloneStartAnswer = OnAPrivateDesktop;

TEST_F(CloneStartAnswer, AWindowOfAJobFromTheLastRunDoesNotAnswerTheNextStart) {
    const auto program = root.path() / "fixtures/velmar-program";
    writeTextFile(program, leavingAJobWindow, 0755);
    fsys::copy_file(VELMAR_WINDOW_WITHOUT_PID, program.string() + ".window");
    ::chmod(program.parent_path().c_str(), 0755);
    const auto clone = makeClone(*session, "0A0B1C1D2E2F3A3B", "Exec=" + program.string() + "\n", fixtureBundleInfo({program}));

    ASSERT_EQ(openClone(*session, clone, {}, desktop).status, 0);
    ASSERT_TRUE(eventually([] { return shownTitled("clone") && shownTitled("job"); }));
    // The program ends; the job keeps the session.
    for (pid_t pid : running({program.string() + ".window", "clone"})) ::kill(pid, SIGTERM);
    ASSERT_TRUE(eventually([] { return !shownTitled("clone"); }));

    auto again = openClone(*session, clone, {}, desktop);
    EXPECT_EQ(again.status, 0) << again.standardError;
    EXPECT_TRUE(shownTitled("again")) << "the start was answered before its program's window showed";
    EXPECT_TRUE(shownTitled("job"));
}

// An Open that comes once the clone's window has closed, while its program is still on its way
// out (writing its settings), shows the program again once it has ended: it is not taken for an
// Open of the running program with nothing to bring forward.
TEST_F(CloneStartAnswer, AnOpenWhileTheProgramEndsAfterItsWindowClosedShowsItAgain) {
    const std::vector<std::string> command{VELMAR_WINDOW_WITHOUT_PID, "clone", "1500"};
    const auto clone = makeClone(*session, "0C0D1E1F2A2B3C3D", "Exec=" + command[0] + " " + command[1] + " " + command[2] + "\n",
                                 fixtureBundleInfo({command[0]}));
    ASSERT_EQ(openClone(*session, clone, {}, desktop).status, 0);
    const auto window = display->activeWindowTitled("clone");
    ASSERT_NE(window, 0u);
    const auto first = running(command);
    ASSERT_EQ(first.size(), 1u);

    auto shown = x11::X11Display::open();
    ASSERT_TRUE(shown);
    shown->send(shown->root(), window, shown->atom("_NET_CLOSE_WINDOW"), {XCB_CURRENT_TIME, 2});
    shown->sync();
    ASSERT_TRUE(eventually([] { return !shownTitled("clone"); }));
    ASSERT_EQ(::kill(first.front(), 0), 0) << "the program ended before the Open could come";
    auto again = openClone(*session, clone, {}, desktop);
    EXPECT_EQ(again.status, 0) << again.standardError;
    EXPECT_TRUE(eventually([] { return shownTitled("clone"); })) << "the Open showed nothing";
}

}  // namespace
}  // namespace velmar::testing
