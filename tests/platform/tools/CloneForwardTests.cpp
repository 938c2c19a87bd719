// Open on a running clone, on a private display with a window manager: the clone's program (a
// terminal) lies behind another terminal the user is typing in. Each Open from outside the clone
// (the application's, or the desktop menu's) brings the clone's window forward, and starts
// nothing, whatever lies between the clone's start and the window's process (a launcher script
// and a splash program that starts the real binary, as a distribution's office suite has).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "tests/platform/tools/CloneFixtures.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/WindowManagerDisplay.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr char terminal[] = "/usr/bin/xterm";

std::string programOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string program;
    std::getline(file, program, '\0');
    return program;
}

struct Chain {
    const char* name;
    bool throughLauncher;  // the entry runs the launcher script, not the terminal
};

// A launcher script that runs the splash program and waits for it; the splash program starts
// the real binary and waits for it.
constexpr char launcherScript[] = "#!/bin/sh\n\"${0%/*}/velmar-splash\" \"$@\"\nexit $?\n";
constexpr char splashScript[] = "#!/bin/sh\n/usr/bin/xterm -title clone -e sleep 600 &\nwait\n";

class RunningCloneForward : public ::testing::TestWithParam<Chain> {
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
        if (GetParam().throughLauncher) {
            const auto launcher = root.path() / "fixtures/velmar-launcher";
            writeTextFile(launcher, launcherScript, 0755);
            writeTextFile(root.path() / "fixtures/velmar-splash", splashScript, 0755);
            ::chmod(launcher.parent_path().c_str(), 0755);
            clone = makeClone(*session, "0F0F1E1E2D2D3C3C", "Exec=" + launcher.string() + "\n",
                              fixtureBundleInfo({launcher}));
        } else {
            clone = makeClone(*session, "0F0F1E1E2D2D3C3C",
                              std::string("Exec=") + terminal + " -title clone -e sleep 600\n",
                              fixtureBundleInfo({terminal}));
        }

        auto opened = openClone(*session, clone, {}, desktop);
        ASSERT_EQ(opened.status, 0) << opened.standardError;
        cloneWindow = display->activeWindowTitled("clone");
        ASSERT_NE(cloneWindow, 0u) << "the clone's window was not shown";
        auto environment = session->environment();
        environment.insert(environment.end(), desktop.begin(), desktop.end());
        session->start({terminal, "-title", "other", "-e", "sleep", "600"}, environment, root.path() / "other.log");
        otherWindow = display->activeWindowTitled("other");
        ASSERT_NE(otherWindow, 0u) << "the other window did not come over the clone's";
        ASSERT_TRUE(display->markTypedIn(otherWindow));
    }

    // The clone's terminals: its program's starts.
    std::size_t cloneTerminals() const {
        return std::ranges::count_if(session->processes(), [&](pid_t pid) {
            return programOf(pid) == terminal &&
                   variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string();
        });
    }

    TemporaryRoot root;
    std::unique_ptr<WindowManagerDisplay> display;
    std::vector<std::string> desktop;
    std::optional<DesktopSession> session;
    FixtureClone clone;
    xcb_window_t cloneWindow = 0, otherWindow = 0;
};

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
    EXPECT_EQ(cloneTerminals(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Programs, RunningCloneForward,
                         ::testing::Values(Chain{"TheProgramItself", false}, Chain{"BehindALauncherAndASplash", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
