// Opening a clone that runs, on a private display with a window manager: the clone's program (a
// terminal working with the clone's data folder, as a clone's session starts it) lies behind
// another terminal of the same program, outside the clone. Opening the clone brings the clone's
// window forward, and only that one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/desktop/EntryLaunchService.h"
#include "app/desktop/X11Windows.h"
#include "platform/process/ProcessInfo.h"
#include "tests/app/model/TaskWaiting.h"
#include "tests/support/TestSupport.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class RunningCloneActivation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("DISPLAY")) << "run on a display of its own (with-private-display)";
        for (const char* program : {"/usr/bin/xterm", "/usr/bin/openbox"})
            ASSERT_TRUE(fs::exists(program)) << program << " is missing: scripts/install-deps installs it";
        // Held for the whole test: a server whose last client leaves starts again.
        display_ = X11Display::open();
        ASSERT_TRUE(display_);
        windowManager_ = start({"/usr/bin/openbox", "--sm-disable"}, {});
        ASSERT_TRUE(eventually([&] { return display_->hasWindowManager(); })) << "the window manager did not start";

        // A clone's folder as the daemon lays it out; its program finds its data by the variable.
        cloneFolder_ = fs::canonical(root_.path()) / "home/Library/Application Support/Velmar/Clones/c0011223344556677";
        fs::create_directories(cloneFolder_ / "Clone.app/Contents/MacOS");
        fs::create_directories(cloneFolder_ / "UserData");
        clone_ = start({"/usr/bin/xterm", "-title", "clone", "-e", "sleep", "600"},
                       {std::string(process::cloneDataVariable) + "=" + (cloneFolder_ / "UserData").string()});
        cloneWindow_ = activeWindowOf(clone_);
        ASSERT_NE(cloneWindow_, 0u) << "the clone's window was not shown";
        other_ = start({"/usr/bin/xterm", "-title", "other", "-e", "sleep", "600"}, {});
        otherWindow_ = activeWindowOf(other_);
        ASSERT_NE(otherWindow_, 0u) << "the other window did not come over the clone's";
        // The user works in it, as a toolkit's window tells the window manager (its last input
        // later than anything the window manager has seen): an application may not take the
        // focus from it by a request of its own.
        const std::uint32_t now = serverTime();
        ASSERT_NE(now, 0u);
        const std::uint32_t typedAt = now + 600000;
        xcb_change_property(display_->connection(), XCB_PROP_MODE_REPLACE, otherWindow_,
                            display_->atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1, &typedAt);
        display_->sync();
    }

    void TearDown() override {
        for (auto* pid : {&other_, &clone_, &windowManager_})
            if (*pid > 0) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
            }
    }

    pid_t start(std::vector<std::string> arguments, std::vector<std::string> variables) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            for (auto& variable : variables) ::putenv(variable.data());
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // The server's time now: the time of a property change on a window of our own.
    std::uint32_t serverTime() const {
        auto* connection = display_->connection();
        const xcb_window_t window = xcb_generate_id(connection);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, display_->root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(connection);
        std::uint32_t time = 0;
        while (auto* event = xcb_wait_for_event(connection)) {
            const bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (changed) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (changed) break;
        }
        xcb_destroy_window(connection, window);
        xcb_flush(connection);
        return time;
    }

    xcb_window_t activeWindow() const {
        auto active = display_->cardinals(display_->root(), display_->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        return active.empty() ? 0 : active.front();
    }

    // The window of the process, once the window manager has made it the active one.
    xcb_window_t activeWindowOf(pid_t pid) const {
        xcb_window_t found = 0;
        eventually([&] {
            auto windows = display_->windowsOf({pid});
            found = windows.empty() ? 0 : windows.front().first;
            return found != 0 && activeWindow() == found;
        });
        return found != 0 && activeWindow() == found ? found : 0;
    }

    // The managed window on top of the others.
    xcb_window_t topWindow() const {
        auto stacking = display_->cardinals(display_->root(), display_->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
        return stacking.empty() ? 0 : stacking.back();
    }

    velmar::testing::TemporaryRoot root_;
    fs::path cloneFolder_;
    std::optional<X11Display> display_;
    pid_t windowManager_ = -1, clone_ = -1, other_ = -1;
    xcb_window_t cloneWindow_ = 0, otherWindow_ = 0;
};

TEST_F(RunningCloneActivation, BringsTheClonesWindowForwardEveryTimeAndNoOther) {
    // The terminal and what runs in it are the clone's; the other terminal is not.
    const auto processes = EntryLaunchService::processesOfBundle(cloneFolder_ / "Clone.app");
    EXPECT_NE(std::ranges::find(processes, clone_), processes.end());
    EXPECT_EQ(std::ranges::find(processes, other_), processes.end());
    // Again and again, as the user opens it from the window in front: each request reaches the
    // window manager, whatever becomes of the connection that sent it.
    for (int time = 0; time < 20; ++time) {
        display_->send(display_->root(), otherWindow_, display_->atom("_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME});
        display_->sync();
        ASSERT_TRUE(eventually([&] { return activeWindow() == otherWindow_; })) << "the other window is not in front";
        EXPECT_TRUE(awaitWithin(EntryLaunchService().reopenRunningApplication(cloneFolder_ / "Clone.app")));
        EXPECT_TRUE(eventually([&] { return activeWindow() == cloneWindow_ && topWindow() == cloneWindow_; },
                               std::chrono::seconds(5)))
            << "time " << time << ": active " << activeWindow() << ", on top " << topWindow() << "; the clone's is "
            << cloneWindow_;
    }
}

TEST_F(RunningCloneActivation, AnotherCloneThatDoesNotRunBringsNothingForward) {
    const auto idle = cloneFolder_.parent_path() / "c8899aabbccddeeff";
    fs::create_directories(idle / "Clone.app/Contents/MacOS");
    EXPECT_FALSE(awaitWithin(EntryLaunchService().reopenRunningApplication(idle / "Clone.app")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(activeWindow(), otherWindow_);
}

}  // namespace
}  // namespace velmar::app::testing
