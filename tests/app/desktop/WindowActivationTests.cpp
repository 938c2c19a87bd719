// Opening an application that runs, on a private display with a window manager: the
// application's program (a terminal whose executable lies in its bundle) lies behind another
// terminal the user is typing in. Opening the application brings its window forward, and only
// that one, and starts nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <QTest>

#include "app/desktop/EntryLaunchService.h"
#include "platform/plist/PropertyList.h"
#include "tests/app/model/TaskWaiting.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowManagerDisplay.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;

constexpr char terminal[] = "/usr/bin/xterm";

class RunningApplicationActivation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(terminal)) << terminal << " is missing: scripts/install-deps installs it";
        std::string why;
        display_ = velmar::testing::WindowManagerDisplay::start(why);
        ASSERT_TRUE(display_) << why;

        // The application's own program, a copy of the terminal: its processes are told from the
        // other terminal's by their executable.
        bundle_ = makeBundle("Terminal.app", "xterm");
        fs::copy_file(terminal, bundle_ / "Contents/MacOS/xterm");
        application_ = start({(bundle_ / "Contents/MacOS/xterm").string(), "-title", "application", "-e", "sleep", "600"});
        applicationWindow_ = display_->activeWindowTitled("application");
        ASSERT_NE(applicationWindow_, 0u) << "the application's window was not shown";
        other_ = start({terminal, "-title", "other", "-e", "sleep", "600"});
        otherWindow_ = display_->activeWindowTitled("other");
        ASSERT_NE(otherWindow_, 0u) << "the other window did not come over the application's";
        ASSERT_TRUE(display_->markTypedIn(otherWindow_));
    }

    void TearDown() override {
        for (auto* pid : {&other_, &application_})
            if (*pid > 0) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
            }
    }

    fs::path makeBundle(const std::string& name, const std::string& executable) {
        const auto bundle = fs::canonical(root_.path()) / "Applications" / name;
        fs::create_directories(bundle / "Contents/MacOS");
        EXPECT_TRUE(plist::writeXmlFileAtomically(
            bundle / "Contents/Info.plist",
            plist::Value(plist::Dictionary{{"CFBundleExecutable", executable},
                                           {"CFBundleIdentifier", "org.velmar.test." + executable}})));
        return bundle;
    }

    static pid_t start(std::vector<std::string> arguments) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    static bool opened(const fs::path& bundle) {
        auto result = awaitWithin(EntryLaunchService().launchApplication({bundle, {}, std::nullopt}));
        return result.hasValue();
    }

    velmar::testing::TemporaryRoot root_;
    std::unique_ptr<velmar::testing::WindowManagerDisplay> display_;
    fs::path bundle_;
    pid_t application_ = -1, other_ = -1;
    xcb_window_t applicationWindow_ = 0, otherWindow_ = 0;
};

TEST_F(RunningApplicationActivation, BringsItsWindowForwardEveryTimeAndStartsNothing) {
    // Again and again, as the user opens it from the window in front: each request reaches the
    // window manager, whatever becomes of the connection that sent it.
    for (int time = 0; time < 20; ++time) {
        ASSERT_TRUE(display_->putInFront(otherWindow_)) << "the other window is not in front";
        EXPECT_TRUE(opened(bundle_));
        EXPECT_TRUE(display_->comesToFront(applicationWindow_, std::chrono::seconds(5)))
            << "time " << time << ": active " << display_->activeWindow() << ", on top " << display_->topWindow()
            << "; the application's is " << applicationWindow_;
    }
    // Its one process runs; the other terminal is not its.
    EXPECT_EQ(EntryLaunchService::processesOfBundle(bundle_), std::vector<pid_t>{application_});
}

TEST_F(RunningApplicationActivation, OneThatDoesNotRunIsStartedAndBringsNothingForward) {
    const auto idle = makeBundle("Idle.app", "run");
    const auto started = root_.path() / "started";
    velmar::testing::writeTextFile(idle / "Contents/MacOS/run", "#!/bin/sh\ntouch '" + started.string() + "'\n", 0755);
    EXPECT_TRUE(opened(idle));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(started); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(display_->activeWindow(), otherWindow_);
}

}  // namespace
}  // namespace velmar::app::testing
