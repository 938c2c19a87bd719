// The main window on a real window manager (openbox, on a private display, beside another
// program's window): the taskbar state the setting asks for is the one the window manager takes
// the window on with, at every show; and closing a dialog, by Escape, gives the keyboard back to
// the main window, with "Show in Taskbar" off (where the window manager alone would give it to
// the other program) and on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "app/desktop/ToolkitWindows.h"
#include "app/shell/ApplicationPresentationController.h"
#include "app/shell/DialogFocusReturn.h"
#include "tests/support/WindowManagerDisplay.h"

namespace velmar::app {
namespace {

constexpr char terminal[] = "/usr/bin/xterm";
constexpr int patience = 20000;

// Started before the toolkit, as on a desktop: the toolkit asks once, at its start, what the
// window manager supports, and activates its windows through the manager only where it does.
velmar::testing::WindowManagerDisplay* display = nullptr;

struct TaskbarSetting {
    const char* name;
    bool showsInTaskbar;
};

class MainWindowOnAWindowManager : public ::testing::TestWithParam<TaskbarSetting> {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(terminal)) << terminal << " is missing: scripts/install-deps installs it";
        display_ = display;
        other_ = ::fork();
        if (other_ == 0) {
            ::setsid();
            ::execl(terminal, terminal, "-title", "other", "-e", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_NE(display_->activeWindowTitled("other"), 0u) << "the other program's window did not show";

        settings_ = std::make_unique<QSettings>(folder_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings_->setValue(QLatin1String(showsDockIconKey), GetParam().showsInTaskbar);
        window_ = std::make_unique<QWidget>();
        window_->setWindowTitle(QStringLiteral("main"));
        field_ = new QLineEdit(window_.get());
        (new QVBoxLayout(window_.get()))->addWidget(field_);
        window_->resize(500, 300);
        // As the application wires it: the desktop's taskbar state, a tray to go back to.
        auto policy = std::make_shared<WindowTaskbarPolicy>(
            window_.get(), [] { return true; },
            [](QWidget& window, bool skip) {
                window.winId();
                setWindowSkipsTaskbar(*window.windowHandle(), skip);
            });
        presentation_ = std::make_unique<ApplicationPresentationController>(*settings_, policy);
    }

    void TearDown() override {
        window_.reset();
        if (other_ > 0) {
            ::kill(other_, SIGKILL);
            ::waitpid(other_, nullptr, 0);
        }
    }

    xcb_window_t mainWindow() const { return static_cast<xcb_window_t>(window_->winId()); }

    // Without running the toolkit's event loop, so that nothing the application would do later
    // counts: only what it asked for before the window was taken on.
    bool managedWithoutTheEventLoop() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience);
        while (!display_->isManaged(mainWindow())) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The window manager's active window is the main window, and the toolkit's too.
    bool mainWindowHasTheKeyboard() const {
        return QTest::qWaitFor(
            [&] { return display_->activeWindow() == mainWindow() && QApplication::activeWindow() == window_.get(); },
            patience);
    }

    velmar::testing::WindowManagerDisplay* display_ = nullptr;
    pid_t other_ = -1;
    QTemporaryDir folder_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<QWidget> window_;
    QLineEdit* field_ = nullptr;
    std::unique_ptr<ApplicationPresentationController> presentation_;
};

TEST_P(MainWindowOnAWindowManager, IsTakenOnWithTheTaskbarStateOfTheSettingAtEveryShow) {
    for (int show = 1; show <= 4; ++show) {
        SCOPED_TRACE(show);
        window_->show();
        ASSERT_TRUE(managedWithoutTheEventLoop());
        EXPECT_EQ(display_->hasState(mainWindow(), "_NET_WM_STATE_SKIP_TASKBAR"), !GetParam().showsInTaskbar);
        window_->hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !display_->isManaged(mainWindow()); }, patience));
    }
}

TEST_P(MainWindowOnAWindowManager, GetsTheKeyboardBackWhenADialogClosesByEscape) {
    DialogFocusReturn focusReturn([](QWindow& window) { activateOwnWindow(window); });
    window_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return display_->isManaged(mainWindow()); }, patience));
    ASSERT_TRUE(display_->putInFront(mainWindow()));
    ASSERT_TRUE(mainWindowHasTheKeyboard());
    field_->setFocus();
    for (int dialog = 1; dialog <= 5; ++dialog) {
        SCOPED_TRACE(dialog);
        QDialog sheet(window_.get());
        sheet.setWindowModality(Qt::WindowModal);
        sheet.setWindowTitle(QStringLiteral("dialog %1").arg(dialog));
        sheet.resize(300, 150);
        sheet.open();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return display_->activeWindow() == sheet.winId() && QApplication::activeWindow() == &sheet; },
            patience));
        QTest::keyClick(&sheet, Qt::Key_Escape);
        EXPECT_FALSE(sheet.isVisible());
        ASSERT_TRUE(mainWindowHasTheKeyboard()) << "active: " << display_->activeWindow();
        EXPECT_EQ(QApplication::focusWidget(), field_);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, MainWindowOnAWindowManager,
                         ::testing::Values(TaskbarSetting{"ShowInTaskbarOff", false},
                                           TaskbarSetting{"ShowInTaskbarOn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string why;
    auto display = velmar::testing::WindowManagerDisplay::start(why);
    if (!display) {
        std::fprintf(stderr, "no window manager on the display: %s\n", why.c_str());
        return 1;
    }
    velmar::app::display = display.get();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
