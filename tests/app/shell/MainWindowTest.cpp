// The main window: its size, its saved frame, showing it at launch and on a second launch,
// and its taskbar entry.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWindow>

#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/uninstall/ApplicationUninstallPage.h"
#include "app/shell/AppShellView.h"
#include "app/shell/ApplicationScreens.h"
#include "app/shell/ApplicationPresentationController.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuBarController.h"
#include "app/shell/SingleInstanceGate.h"
#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace velmar::app {
namespace {

using testing::ShellFixture;

// The request of 500 by 300 falls below the minimum in both directions, so one resize proves both
// limits: the width is held at 800 and the height at 600.
TEST(MainWindowTest, OpensAtItsDefaultSizeAndCannotBeMadeSmallerThanTheMinimum) {
    ShellFixture fixture;
    auto application = fixture.makeApplication();
    application->launch();
    MainWindow& window = application->mainWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(1180, 760));
    // The saved frame is stored in the settings under this same string, as
    // ComesBackAtTheFrameSavedUnderItsName checks, so a change here has to be made there too.
    EXPECT_EQ(window.objectName(), QStringLiteral("com.ostry.velma.main-window"));

    window.resize(500, 300);
    EXPECT_EQ(window.size(), QSize(800, 600));
}

TEST(MainWindowTest, TheScreenFactoryFillsEachSectionOverTheStore) {
    ShellFixture fixture;
    std::vector<SidebarSection> asked;
    fixture.screens = [&](SidebarSection section, VelmarStore&) -> QWidget* {
        asked.push_back(section);
        // Null is an accepted answer from the factory: the settings section gets null here, yet
        // its current screen is dereferenced at the end of the test, so the shell has to supply a
        // widget of its own.
        if (section != SidebarSection::clones) return nullptr;
        auto* screen = new QWidget;
        screen->setObjectName(QStringLiteral("cloneLibrary"));
        return screen;
    };
    auto application = fixture.makeApplication();
    application->launch();

    // Comparing the whole list fixes both the order and the number of calls: by the end of the
    // launch each section has been asked for once, before any of them is selected by the test.
    EXPECT_EQ(asked, (std::vector<SidebarSection>{SidebarSection::workspaces, SidebarSection::clones,
                                                  SidebarSection::applicationUninstall, SidebarSection::settings}));
    application->store().setSelectedSection(SidebarSection::clones);
    ASSERT_NE(application->rootView().currentSectionScreen(), nullptr);
    EXPECT_EQ(application->rootView().currentSectionScreen()->objectName(), QStringLiteral("cloneLibrary"));
    application->store().setSelectedSection(SidebarSection::settings);
    EXPECT_NE(application->rootView().currentSectionScreen()->objectName(), QStringLiteral("cloneLibrary"));
}

TEST(MainWindowTest, TheApplicationsScreensShowTheCloneLibraryInTheClonesSection) {
    ShellFixture fixture;
    fixture.screens = makeApplicationScreens();
    auto application = fixture.makeApplication();
    application->launch();
    application->store().setSelectedSection(SidebarSection::clones);
    ASSERT_NE(application->rootView().currentSectionScreen(), nullptr);
    EXPECT_EQ(application->rootView().currentSectionScreen()->objectName(), QStringLiteral("cloneLibrary"));
}

// The draft and the step passed in have to arrive in the wizard unchanged, and completion here
// merely dismisses it, unlike the wizard opened from the applications page.
TEST(MainWindowTest, TheDashboardsCloneSheetsOpenTheWizardAtTheStepItAsksFor) {
    ShellFixture fixture;
    auto application = fixture.makeApplication();
    application->launch();
    auto sheets = makeCloneSheets();
    QWidget parent;
    parent.show();
    CloneDraft draft;
    draft.displayName = "Drafted";
    // The QPointer turns null when the dialog is destroyed, which lets the last line wait for the
    // deletion without touching freed memory. The raw wizard pointer taken from it must not be
    // used after that wait.
    QPointer<QDialog> opened =
        sheets->openCreateCloneWizard(&parent, application->store(), draft, CloneSheetOpening::WizardStep::customize);
    auto* wizard = qobject_cast<CreateCloneWizard*>(opened.data());
    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->windowModality(), Qt::WindowModal);
    EXPECT_EQ(wizard->state().step, 2);
    EXPECT_EQ(wizard->state().draft.displayName, "Drafted");
    EXPECT_EQ(wizard->completionBehavior(), CreateCloneCompletionBehavior::dismissOnly);
    // Rejecting hides the dialog, but its deletion may need the event loop, hence the wait. The
    // parent is still alive then, so the dialog cannot have gone merely because its parent did.
    wizard->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.isNull(); }, 10000));  // gone once closed
}

TEST(MainWindowTest, TheApplicationsPagesNewCloneOpensTheWizardAtItsFirstStep) {
    ShellFixture fixture;
    fixture.screens = makeApplicationScreens();
    auto client = std::make_shared<testing::HelperClientDouble>();
    client->answer<HelperOperation::status>(testing::capableHelperStatus(7));
    // The hook is set before the application is made, so that its store gets the double as its
    // helper client. The required build and the reported status both carry 7, so the helper counts
    // as installed and cloning becomes possible.
    fixture.storeFixture.moreServices = [client](StoreServices& services) {
        services.requiredHelperBuild = 7;
        services.helperClient = client;
    };
    auto application = fixture.makeApplication();
    application->launch();
    // The helper's status need not be there when launch returns. The wait runs the event loop
    // until the store allows cloning and reports the helper as installed, and the page is asked
    // for a new clone after that.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return application->store().canCloneApps() && application->store().helper().helperStatus().isInstalled(); },
        10000));
    application->store().setSelectedSection(SidebarSection::applicationUninstall);
    auto* page = qobject_cast<ApplicationUninstallPage*>(application->rootView().currentSectionScreen());
    ASSERT_NE(page, nullptr);

    page->beginNewClone();
    // No events are processed between the call and this search, so the wizard has to exist as a
    // descendant of the page by the time beginNewClone returns.
    auto* wizard = page->findChild<CreateCloneWizard*>();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->state().step, 1);
    EXPECT_EQ(wizard->completionBehavior(), CreateCloneCompletionBehavior::showCloneLibrary);
    wizard->reject();
}

TEST(MainWindowTest, ComesBackAtTheFrameSavedUnderItsName) {
    ShellFixture fixture;
    QRect moved;
    {
        // The inner block destroys the first application before the second is made. The settings
        // belong to the fixture and outlive both, so they are what carries the frame across.
        auto application = fixture.makeApplication();
        application->launch();
        MainWindow& window = application->mainWindow();
        // 900 by 640 is above the minimum of 800 by 600 and differs from the default of 1180 by
        // 760, so neither clamping nor a fresh start could produce it. The geometry is read back
        // afterwards, which allows for a platform that adjusts the request.
        window.setGeometry(120, 90, 900, 640);
        moved = window.geometry();
        window.close();
    }
    ASSERT_TRUE(fixture.settings.contains(QStringLiteral("com.ostry.velma.main-window")));

    auto application = fixture.makeApplication();
    application->launch();
    EXPECT_EQ(application->mainWindow().geometry(), moved);
}

TEST(MainWindowTest, ALoginLaunchKeepsTheWindowHiddenUntilTheUserAsksForIt) {
    ShellFixture fixture;
    // The window stays hidden when two things hold together: the autostart argument and a tray,
    // which the second parameter says is there. The next test changes just that parameter and gets
    // a visible window.
    auto application = fixture.makeApplication({QStringLiteral("Velmar"), QStringLiteral("--autostart")}, true);
    application->launch();
    EXPECT_FALSE(application->mainWindow().isVisible());
    EXPECT_TRUE(application->menuBarController().isConfigured());  // the menu is set up all the same

    application->reopen();
    EXPECT_TRUE(application->mainWindow().isVisible());
}

// Without a tray a hidden window could not be reached again: a login launch shows it.
TEST(MainWindowTest, ALoginLaunchWithoutATrayShowsTheWindow) {
    ShellFixture fixture;
    auto application = fixture.makeApplication({QStringLiteral("Velmar"), QStringLiteral("--autostart")}, false);
    application->launch();
    EXPECT_TRUE(application->mainWindow().isVisible());
}

// A panel started after the application brings its tray later: the icon goes there, and
// the taskbar setting (no entry by default) applies from then on.
TEST(MainWindowTest, ATrayThatAppearsLaterIsTakenUp) {
    ShellFixture fixture;
    bool tray = false;
    // Empty means that the taskbar state was never asked for, which a plain bool could not tell
    // apart from a request for false.
    std::optional<bool> skips;
    // The variable is captured by reference, so setting it to true later changes what the running
    // application is told the next time it asks.
    fixture.trayAvailability = [&] { return tray; };
    fixture.skipTaskbar = [&](QWidget&, bool skip) { skips = skip; };
    auto application = fixture.makeApplication({QStringLiteral("Velmar"), QStringLiteral("--autostart")});
    application->launch();
    EXPECT_TRUE(application->mainWindow().isVisible());
    EXPECT_FALSE(application->menuBarController().trayIcon());
    EXPECT_EQ(skips, std::optional(false));
    QSignalSpy appeared(application.get(), &VelmarApplication::trayBecameAvailable);

    // A recheck that still finds no tray must stay silent; the signal marks the change from absent
    // to present, not each check.
    application->recheckTray();
    EXPECT_EQ(appeared.count(), 0);
    tray = true;
    EXPECT_TRUE(appeared.wait(5000));  // the application asks again by itself
    EXPECT_TRUE(application->hasTray());
    EXPECT_TRUE(application->menuBarController().trayIcon());
    EXPECT_EQ(skips, std::optional(true));
    // The tray has already been taken up, so another recheck must not announce it again: the count
    // stays at 1.
    application->recheckTray();
    EXPECT_EQ(appeared.count(), 1);
}

// Keeps the tracked events in order for comparison. It reports itself as enabled, so that a caller
// that asks first still sends its events.
struct RecordingAnalytics final : AnalyticsClient {
    std::vector<AnalyticsEvent> events;
    bool isEnabled() const override { return true; }
    void track(const AnalyticsEvent& event) override { events.push_back(event); }
};

TEST(MainWindowTest, TheFirstOpeningIsReportedOnceInTheApplicationsSettings) {
    ShellFixture fixture;
    auto analytics = std::make_shared<RecordingAnalytics>();
    fixture.analyticsClient = analytics;
    // Neither result is kept, so each application is destroyed at once, and neither is launched:
    // the event comes from making the application. The second one finds the milestone in the
    // shared settings and adds nothing, which leaves one event for two applications.
    fixture.makeApplication();
    fixture.makeApplication();
    EXPECT_EQ(analytics->events, std::vector<AnalyticsEvent>{AnalyticsAppFirstOpened{}});
    EXPECT_TRUE(fixture.settings.value(QStringLiteral("Velmar.analytics.milestone.v1.first-opened.app-store")).toBool());
}

TEST(MainWindowTest, ASecondLaunchBringsTheOneWindowForward) {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("gate"));
    ShellFixture fixture;
    auto application = fixture.makeApplication();
    application->launch();
    MainWindow& window = application->mainWindow();
    // Closing hides the window without destroying it, so the reference taken above stays valid and
    // the same window can be shown again at the end.
    window.close();
    ASSERT_FALSE(window.isVisible());

    SingleInstanceGate first(path);
    ASSERT_TRUE(first.claim());
    QObject::connect(&first, &SingleInstanceGate::activationRequested, application.get(), &VelmarApplication::reopen);
    QSignalSpy requested(&first, &SingleInstanceGate::activationRequested);

    // The second launch blocks while it waits for the answer, so it runs on its own thread.
    bool secondIsFirst = true;
    // The flag starts as true, so the later check for false proves that the claim ran and was
    // refused. It is read after the thread has finished, so the two threads never use it at the
    // same time.
    std::unique_ptr<QThread> second(QThread::create([&] { secondIsFirst = SingleInstanceGate(path).claim(); }));
    second->start();
    // Both waits keep this thread's event loop running, which the first gate needs in order to
    // notice the second launch and answer it. A blocking wait on the thread here could leave each
    // side waiting for the other.
    ASSERT_TRUE(requested.wait(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->isFinished(); }, 5000));
    EXPECT_FALSE(secondIsFirst);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(QApplication::topLevelWidgets().count(&window), 1);
}

TEST(MainWindowTest, ASocketLeftByAnEndedProcessIsTakenOver) {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("gate"));
    QFile leftover(path);
    // Opening for writing creates an empty file, and closing it leaves the file in place. The path
    // is then occupied with nobody listening behind it, so the claim must not take its existence
    // for a running instance.
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    SingleInstanceGate gate(path);
    EXPECT_TRUE(gate.claim());
}

// The taskbar entry: a fresh installation runs from the tray only; the setting brings the
// entry back at once. Without a tray the entry always stays. Only the desktop's taskbar state
// changes: the window stays a normal window, shown where it was.
struct TaskbarCase {
    const char* name;
    QVariant stored;  // invalid: nothing stored
    bool trayAvailable;
    // Holds for the start alone. Once the test changes the setting, the expected state follows
    // from the setting and trayAvailable.
    bool expectedInTaskbar;
};

class TaskbarEntryTest : public ::testing::TestWithParam<TaskbarCase> {};

TEST_P(TaskbarEntryTest, FollowsTheStoredSettingAndItsChanges) {
    const auto& param = GetParam();
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    if (param.stored.isValid()) settings.setValue(QLatin1String(showsDockIconKey), param.stored);
    QWidget window;
    window.show();
    std::optional<bool> skips;
    // Overwritten at each call, so the check at the end speaks of the last one, made while the
    // window is being shown again.
    bool askedOfAShownWindow = false;
    auto policy = std::make_shared<WindowTaskbarPolicy>(
        &window, [&] { return param.trayAvailable; }, [&](QWidget& target, bool skip) {
            EXPECT_EQ(&target, &window);
            skips = skip;
            // windowHandle is null until the widget has a native window, so it is tested before
            // its visibility is read.
            askedOfAShownWindow = target.windowHandle() && target.windowHandle()->isVisible();
        });
    ApplicationPresentationController controller(settings, policy);
    // Nothing but the construction of the policy and the controller has happened yet, so the
    // stored setting is applied without any call to the setter. With a tray and nothing stored the
    // window is skipped; without a tray it is not.
    EXPECT_EQ(skips, std::optional(!param.expectedInTaskbar));
    EXPECT_EQ(window.windowType(), Qt::Window);
    EXPECT_TRUE(window.isVisible());
    // For a row with nothing stored both sides are invalid variants, so this also shows that no
    // default was written under the key.
    EXPECT_EQ(settings.value(QLatin1String(showsDockIconKey)), param.stored);  // not written at start

    controller.setShowsDockIcon(true);
    EXPECT_EQ(skips, std::optional(false));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(settings.value(QLatin1String(showsDockIconKey)).toBool(), true);

    controller.setShowsDockIcon(false);
    // Turning the entry off takes effect only with a tray: the three rows that have one expect a
    // skip of true, and noTray expects false although the setting is now off.
    EXPECT_EQ(skips, std::optional(param.trayAvailable));
    EXPECT_EQ(window.windowType(), Qt::Window);
    EXPECT_TRUE(window.isVisible());

    // Mapping a window starts its state afresh: each show asks again, before the window is
    // shown, so that the window manager takes the window on with it.
    skips.reset();
    window.hide();
    window.show();
    EXPECT_EQ(skips, std::optional(param.trayAvailable));
    EXPECT_FALSE(askedOfAShownWindow);
}

// The storedText row shows that the setting is not read by plain conversion: QVariant turns the
// text "yes" into true, yet the window is expected to stay out of the taskbar, just as when
// nothing is stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskbarEntryTest,
    ::testing::Values(TaskbarCase{"nothingStored", QVariant(), true, false},
                      TaskbarCase{"storedTrue", QVariant(true), true, true},
                      TaskbarCase{"storedText", QVariant(QStringLiteral("yes")), true, false},
                      TaskbarCase{"noTray", QVariant(), false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app
