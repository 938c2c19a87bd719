// The workspace dashboard over a real store: tabs, header and workspace actions, launch-all,
// the alerts, the reaction to cloning becoming unavailable, keyboard reach and accessible
// names, and screenshots in both interface languages.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDrag>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <qcoro/qcorotimer.h>

#include "app/kit/ButtonActivityIndicator.h"
#include "app/kit/ElidedLabel.h"
#include "app/screens/dashboard/TitleRow.h"
#include "app/screens/dashboard/WorkspaceEmptyState.h"
#include "app/screens/dashboard/WorkspaceHeader.h"
#include "app/screens/dashboard/WorkspaceTabStrip.h"
#include "app/shell/AppShellView.h"
#include "app/shell/ApplicationScreens.h"
#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/screens/dashboard/DashboardTestSupport.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/store/CloneOperationTestSupport.h"

namespace velmar::app::testing {
namespace {

// Works the dashboard as a user does, through clicks, keys and menu items found by object name,
// and checks the outcome in the widgets, the live store and the saved state. A test first prepares
// its state and service doubles, then calls open(), which builds the store and the window from
// them, and lets settle() or qWaitFor() deliver pending work before it looks. The restoration
// tests stand on another fixture and use start() and then show() for the same two steps. The
// screenshot tests run once for each language and check texts, counts and layout besides writing
// the pictures.
class Dashboard : public ::testing::Test, public DashboardFixture {};

TEST(DashboardShell, TheApplicationsScreensShowTheDashboardFirst) {
    ShellFixture fixture;
    // The screens are put into the fixture before makeApplication() runs, because the application
    // takes its screens from there.
    fixture.screens = makeApplicationScreens();
    auto application = fixture.makeApplication();
    application->launch();
    // qobject_cast gives null for a screen of another type as well as for no screen, so either one
    // fails the expectation.
    EXPECT_TRUE(qobject_cast<WorkspaceDashboard*>(application->rootView().currentSectionScreen()));
}

TEST_F(Dashboard, TabsSelectTheirWorkspaceAndTheDefaultOneCarriesItsValue) {
    open();
    auto* secondTab = find<QAbstractButton>(QStringLiteral("workspace.tab.Second"));
    ASSERT_TRUE(secondTab);
    QTest::mouseClick(secondTab, Qt::LeftButton);
    EXPECT_EQ(store->workspaces().selectedWorkspaceID(), second);
    // The empty workspace shows its empty state and summary in place of the grid.
    EXPECT_TRUE(dashboard->emptyState()->isVisible());
    EXPECT_FALSE(dashboard->entryGrid()->isVisible());
    EXPECT_TRUE(find(QStringLiteral("workspace.summary"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("workspace.addEntryMenu"))->isVisible());
    // An empty workspace has nothing to launch, so the button is disabled.
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("workspace.launchAll"))->isEnabled());

    // The default workspace's value wraps the ordinary one: its text takes "not selected" as an
    // argument, because Second was clicked just before. Second is not the default and carries the
    // plain "selected" text alone.
    auto* mainTab = find<QWidget>(QStringLiteral("workspace.tab.Main"));
    EXPECT_EQ(mainTab->accessibleDescription().toStdString(),
              english("workspace.default.accessibility_value"_key, {english("common.not_selected"_key)}));
    EXPECT_EQ(find<QWidget>(QStringLiteral("workspace.tab.Second"))->accessibleDescription().toStdString(),
              english("common.selected"_key));
}

// Being the default is a matter of position: the first workspace in the list is the default one.
// Setting Second as default therefore has to move it to the front of the live list and of the
// saved one, after which the badge shows for it.
TEST_F(Dashboard, TheHeaderMarksTheDefaultWorkspaceAndSetAsDefaultMovesItFirst) {
    open();
    EXPECT_TRUE(find(QStringLiteral("workspace.defaultBadge"))->isVisible());
    auto* count = find<QLabel>(QStringLiteral("workspace.entryCount"));
    EXPECT_EQ(count->text(), QStringLiteral("4"));
    EXPECT_EQ(count->accessibleName().toStdString(), english("workspace.entry_count"_key, {4}));
    auto* menu = find<QToolButton>(QStringLiteral("workspace.menu"));
    // Main is first already, so its menu has no such item and the lookup comes back null.
    EXPECT_FALSE(menuItem(menu, QStringLiteral("workspace.setDefault")));

    store->workspaces().selectWorkspace(second);
    settle();
    EXPECT_FALSE(find(QStringLiteral("workspace.defaultBadge"))->isVisible());
    // Looked up again after the selection changed, since the menu's items depend on which
    // workspace is selected; the earlier lookup in the same menu found nothing.
    QAction* setDefault = menuItem(menu, QStringLiteral("workspace.setDefault"));
    ASSERT_TRUE(setDefault);
    setDefault->trigger();
    settle();
    EXPECT_EQ(store->workspaces().workspaces().front().id, second);
    EXPECT_EQ(savedState().workspaces.front().id, second);
    EXPECT_TRUE(find(QStringLiteral("workspace.defaultBadge"))->isVisible());
}

TEST_F(Dashboard, TheDeleteAlertKeepsOnCancelDeletesOnceOnConfirmAndTheOnlyWorkspaceCannotGo) {
    open();
    int removals = 0;
    // Counts the signal as well as looking at the list, so that a confirmation handled twice shows
    // up as 2 even though the list would look the same.
    QObject::connect(&store->workspaces(), &WorkspaceStore::workspaceRemoved, [&] { ++removals; });
    auto* menu = find<QToolButton>(QStringLiteral("workspace.menu"));
    // trigger() returns while the alert is still standing, which is what lets the test press its
    // buttons. An alert run in a blocking loop of its own would hold the test on this line.
    menuItem(menu, QStringLiteral("workspace.delete"))->trigger();
    QMessageBox* alert = dashboard->deleteAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text().toStdString(), english("workspace.delete.message"_key, {"Main"}));
    alert->findChild<QPushButton*>(QStringLiteral("workspace.delete.cancel"))->click();
    settle();
    EXPECT_FALSE(dashboard->deleteAlert());
    EXPECT_EQ(store->workspaces().workspaces().size(), 2u);

    // A second round after the cancel shows that a dismissed alert leaves nothing behind: the same
    // item opens a new alert, and confirming it removes exactly one of the two workspaces.
    menuItem(menu, QStringLiteral("workspace.delete"))->trigger();
    dashboard->deleteAlert()->findChild<QPushButton*>(QStringLiteral("workspace.delete.confirm"))->click();
    settle();
    EXPECT_FALSE(dashboard->deleteAlert());
    EXPECT_EQ(removals, 1);
    ASSERT_EQ(savedState().workspaces.size(), 1u);
    EXPECT_EQ(savedState().workspaces.front().id, second);

    // With one workspace left the item is still in the menu but disabled. The store refuses the
    // removal by itself too, so the rule does not rest on the menu alone.
    QAction* onlyOne = menuItem(menu, QStringLiteral("workspace.delete"));
    ASSERT_TRUE(onlyOne);
    EXPECT_FALSE(onlyOne->isEnabled());
    EXPECT_FALSE(store->workspaces().removeWorkspace(second));
}

TEST_F(Dashboard, LaunchAllShowsItsRunningLabelThenTheToastWithTheCounts) {
    auto state = defaultState();
    state.workspaces.front().entries = {chromeEntry, notesEntry};
    // One of the two applications fails to open, so the closing toast has to report both outcomes:
    // 1 launched and 1 failed.
    launch->failing = {"/Applications/com.example.notes.app"};
    // Holds the launch open for as long as the test needs it. The coroutine reads this flag by
    // reference and looks at it every 5 ms, so setting it further down lets the launch finish;
    // without it the running label could be gone before it was checked.
    bool release = false;
    launch->whileOpening = [&]() -> QCoro::Task<> {
        while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    };
    open(state);
    auto* launchAll = find<QPushButton>(QStringLiteral("workspace.launchAll"));
    EXPECT_EQ(launchAll->text().toStdString(), english("workspace.launch_all"_key));
    QTest::mouseClick(launchAll, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->workspaces().launchingWorkspaceID().has_value(); }, 2000));
    EXPECT_EQ(launchAll->text().toStdString(), english("workspace.launching"_key));
    EXPECT_FALSE(launchAll->isEnabled());
    // The indicator turns in place of the symbol while the launch runs.
    auto* progress = launchAll->findChild<ButtonActivityIndicator*>(QStringLiteral("workspace.launchAll.progress"));
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isRunning());
    // The picture and the frame number are taken with no event processing between them, so they
    // belong to the same frame. Once the number has moved on, a different icon proves that the
    // turning reaches the button and is not only counted in the indicator.
    const QImage turning = launchAll->icon().pixmap(16).toImage();
    int frame = progress->frame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->frame() != frame; }, 2000));
    EXPECT_NE(launchAll->icon().pixmap(16).toImage(), turning);
    // Another tab shows the idle label while the button stays disabled.
    store->workspaces().selectWorkspace(second);
    // Checked with no settle() after the selection, so the button has to follow the selected
    // workspace at once. Only the label and the indicator belong to the launching workspace; the
    // disabled state holds for every tab while a launch runs.
    EXPECT_FALSE(progress->isRunning());
    EXPECT_EQ(launchAll->text().toStdString(), english("workspace.launch_all"_key));
    EXPECT_FALSE(launchAll->isEnabled());
    store->workspaces().selectWorkspace(main);
    // Coming back to the launching workspace starts the indicator again, since the launch itself
    // never stopped.
    EXPECT_TRUE(progress->isRunning());
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->workspaces().launchingWorkspaceID(); }, 5000));
    EXPECT_EQ(store->toastMessage(), english("toast.workspace_launch_partial"_key, {1, 1}));
    EXPECT_EQ(launchAll->text().toStdString(), english("workspace.launch_all"_key));
    EXPECT_TRUE(launchAll->isEnabled());
    EXPECT_FALSE(progress->isRunning());
}

// Opens plain dialogs in place of the clone editors, so that what closes them can be seen.
struct DialogCloneSheets final : CloneSheetOpening {
    // Each request in the order it came, with its draft and first step, so a test can tell the
    // title row's wizard from a card's.
    std::vector<std::pair<CloneDraft, WizardStep>> wizards;
    // The dialog belongs to the parent it is given, and open() shows it without blocking, so
    // several sheets can stand at the same time.
    QDialog* openCreateCloneWizard(QWidget* parent, VelmarStore&, CloneDraft draft, WizardStep step) override {
        wizards.emplace_back(draft, step);
        auto* dialog = new QDialog(parent);
        dialog->open();
        return dialog;
    }
    // Returned without being opened; the tests that use these sheets never edit a clone.
    QDialog* openEditClone(QWidget* parent, VelmarStore&, CloneProfile) override { return new QDialog(parent); }
};

TEST_F(Dashboard, CloningBecomingUnavailableClosesThePickerAndADraftWizardButNotANewCloneWizard) {
    auto sheets = std::make_shared<DialogCloneSheets>();
    auto daemon = std::make_shared<HelperClientDouble>();
    // The daemon reports build 7 and the store requires build 7, so it counts as installed and
    // current. Otherwise starting a clone would lead to the installation prompt and no wizard
    // would open.
    daemon->answer<HelperOperation::status>(capableHelperStatus(7));
    moreServices = [daemon](StoreServices& services) {
        services.helperClient = daemon;
        services.requiredHelperBuild = 7;
    };
    open(defaultState(), AppLanguage::english, 1180, sheets);
    // The status arrives asynchronously after open(), so the wizards may be asked for only once it
    // is in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->helper().helperStatus().isInstalled(); }, 5000));
    // The new-clone wizard from the title row, a draft from Chrome's card, and the picker.
    auto* newClone = find<QToolButton>(QStringLiteral("workspace.newCloneMenu"));
    menuItem(newClone, QStringLiteral("workspace.newAppClone"))->trigger();
    menuItem(cellTitled("Chrome")->card().actionsButton(), QStringLiteral("workspace.entry.createClone"))->trigger();
    menuItem(find<QToolButton>(QStringLiteral("workspace.addEntryMenu")), QStringLiteral("workspace.addAppClone"))->trigger();
    settle();
    ASSERT_TRUE(dashboard->newCloneWizard());
    ASSERT_TRUE(dashboard->draftWizard());
    ASSERT_TRUE(dashboard->clonePicker());
    // The order follows the triggers above: index 0 is the title row's wizard, which starts at
    // choosing a source and carries only the workspace, and index 1 is the card's, which already
    // knows Chrome as its source and so starts at customizing.
    ASSERT_EQ(sheets->wizards.size(), 2u);
    EXPECT_EQ(sheets->wizards[0].second, CloneSheetOpening::WizardStep::chooseSource);
    EXPECT_EQ(sheets->wizards[0].first.workspaceID, main);
    EXPECT_EQ(sheets->wizards[1].second, CloneSheetOpening::WizardStep::customize);
    EXPECT_EQ(sheets->wizards[1].first.sourceApplicationID, chrome.id);

    // Changing the flag alone tells the store nothing; the language change after it is what makes
    // the store look again.
    availability->available = false;
    store->setAppLanguage(AppLanguage::simplifiedChinese);  // the store asks again
    settle();
    ASSERT_FALSE(store->canCloneApps());
    EXPECT_FALSE(dashboard->clonePicker());
    EXPECT_FALSE(dashboard->draftWizard());
    // The new-clone wizard outlives the change although its menu in the title row is hidden, while
    // the picker and the wizard started from a card are closed.
    EXPECT_TRUE(dashboard->newCloneWizard());
    EXPECT_FALSE(find(QStringLiteral("workspace.newCloneMenu"))->isVisible());
}

// Reports itself as enabled and keeps events in the order they were tracked, so a test can compare
// the whole list at once.
struct RecordingAnalytics final : AnalyticsClient {
    std::vector<AnalyticsEvent> events;
    bool isEnabled() const override { return true; }
    void track(const AnalyticsEvent& event) override { events.push_back(event); }
};

// The choice to start a clone is counted before anything can refuse it.
TEST_F(Dashboard, StartingACloneIsCountedEvenWhenItIsRefused) {
    auto analytics = std::make_shared<RecordingAnalytics>();
    // Has to be set before open(), which hands the services to the store.
    moreServices = [analytics](StoreServices& services) { services.analyticsClient = analytics; };
    open();
    // The card's menu as it was opened; the title row's item as its action runs.
    QAction* fromCard = menuItem(cellTitled("Chrome")->card().actionsButton(), QStringLiteral("workspace.entry.createClone"));
    ASSERT_TRUE(fromCard);
    // The item from the card is fetched before this point, while cloning is still offered, and is
    // triggered afterwards. That is the case of a menu left open while the offer goes away.
    availability->available = false;
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    analytics->events.clear();  // the start-up validation's outcome
    dashboard->titleRow()->startNewAppClone();
    fromCard->trigger();
    AnalyticsEvent selected = AnalyticsCloneEntrySelected{AnalyticsCloneType::application, AnalyticsSource::workspace};
    // Comparing the whole list checks three things: both ways in are counted, each is counted
    // once, and the refusal adds no event of its own.
    EXPECT_EQ(analytics->events, (std::vector<AnalyticsEvent>{selected, selected}));
    EXPECT_FALSE(dashboard->newCloneWizard());
    EXPECT_FALSE(dashboard->draftWizard());
}

// Walks the Tab chain from the first control until it comes round again, then compares the widgets
// met on the way with the buttons that ought to be reachable.
TEST_F(Dashboard, EveryControlIsReachedByTabAndNamedForAccessibility) {
    open();
    QWidget* first = find<QWidget>(QStringLiteral("workspace.newCloneMenu"));
    first->setFocus();
    std::vector<QWidget*> reached;
    QWidget* current = first;
    // The limit ends the walk if the focus falls into a loop that never returns to the first
    // control; the normal way out is the break below.
    for (int step = 0; step < 200; ++step) {
        reached.push_back(current);
        QTest::keyClick(current, Qt::Key_Tab);
        current = QApplication::focusWidget();
        if (!current || current == first) break;
    }
    for (QAbstractButton* button : dashboard->findChildren<QAbstractButton*>()) {
        // Hidden and disabled buttons are passed over because Tab does not stop at them.
        // isVisibleTo() asks about visibility within the dashboard, whatever the state of the
        // window around it.
        if (!button->isVisibleTo(dashboard) || !button->isEnabled()) continue;
        EXPECT_NE(std::find(reached.begin(), reached.end(), button), reached.end())
            << button->objectName().toStdString() << " is not reached by Tab";
        EXPECT_FALSE(accessibleName(button).isEmpty()) << button->objectName().toStdString() << " has no name";
    }
    for (EntryCell* cell : dashboard->entryGrid()->cells())
        EXPECT_EQ(accessibleName(&cell->card()).toStdString(), cell->card().entry().title);

    // Space and Return activate the focused control.
    auto* secondTab = find<QWidget>(QStringLiteral("workspace.tab.Second"));
    secondTab->setFocus();
    QTest::keyClick(secondTab, Qt::Key_Space);
    EXPECT_EQ(store->workspaces().selectedWorkspaceID(), second);
    // The window's own focusWidget() is asked, which does not depend on the window being active.
    // The comparison goes by object name, so it holds whether selecting a tab keeps the buttons or
    // makes new ones.
    ASSERT_TRUE(window->focusWidget());
    EXPECT_EQ(window->focusWidget()->objectName(), QStringLiteral("workspace.tab.Second"));  // focus stays on the tab
    auto* mainTab = find<QWidget>(QStringLiteral("workspace.tab.Main"));
    mainTab->setFocus();
    QTest::keyClick(mainTab, Qt::Key_Return);
    EXPECT_EQ(store->workspaces().selectedWorkspaceID(), main);
    auto* newWorkspace = find<QWidget>(QStringLiteral("workspace.newWorkspace"));
    newWorkspace->setFocus();
    QTest::keyClick(newWorkspace, Qt::Key_Return);
    EXPECT_TRUE(dashboard->workspaceForm());
}

// A missing clone's card restores it once however often it is pressed; a failure with a
// text shows the alert, one the daemon prompt speaks for shows none.
class DashboardRestoration : public CloneOperationFixture {
protected:
    // Owns the dashboard through Qt's parent relation; the pointer below only refers to it. As a
    // member of the derived class the window is destroyed before the members of the base fixture.
    std::unique_ptr<QWidget> window;
    WorkspaceDashboard* dashboard = nullptr;
    // Call it after start(): the dashboard is built over the store the base fixture holds by then.
    void show() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        dashboard = new WorkspaceDashboard(*store, nullptr, window.get());
        layout->addWidget(dashboard);
        window->resize(1180, 760);
        window->show();
    }
    QPushButton* restoreButton() const {
        return dashboard->findChild<QPushButton*>(QStringLiteral("workspace.entry.restoreClone"));
    }
};

TEST_F(DashboardRestoration, AFailureWithATextShowsTheAlertOnceAndASecondPressStartsNothing) {
    start([](PersistedCloneRecord& record) { record.installationState = CloneInstallationState::unavailable; });
    // Empty listings, so the daemon knows of no installed clone and the record stays missing,
    // which is what brings up the restore button.
    client->inventoryReplies = {listing({}), listing({})};
    client->onRestore = [](const protocol::RestoreCloneRequest&, Uuid) -> HelperResult<protocol::RestoreCloneResponse> {
        return unexpected(daemonFailure(HelperErrorCode::sourceUnavailable));
    };
    show();
    ASSERT_TRUE(restoreButton());
    // The menu's restore item, built before the first press, stays as it was while the
    // restoration runs: a second press reaches the screen.
    auto* card = dashboard->findChild<QToolButton*>(QStringLiteral("workspace.entry.menu.Work"));
    QAction* restore = menuItem(card, QStringLiteral("workspace.entry.restoreClone.menu"));
    ASSERT_TRUE(restore);
    // No event is processed between the two triggers, so the second one arrives while the first
    // restoration is still under way. The count of "restoreClone" calls below has to be 1, not 2.
    restore->trigger();
    restore->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->restorationAlert() != nullptr; }, 5000));
    EXPECT_EQ(std::count(client->calls.begin(), client->calls.end(), "restoreClone"), 1);
    EXPECT_EQ(dashboard->restorationAlert()->text().toStdString(), text("clone.upgrade.source_missing"_key));
    EXPECT_EQ(dashboard->restorationAlert()->windowTitle().toStdString(), text("clone.restore.error_title"_key));
    dashboard->restorationAlert()->findChild<QPushButton*>(QStringLiteral("workspace.restorationAlert.confirm"))->click();
    drainEvents();
    EXPECT_FALSE(dashboard->restorationAlert());
}

TEST_F(DashboardRestoration, AFailureTheDaemonPromptSpeaksForShowsNoAlert) {
    start([](PersistedCloneRecord& record) { record.installationState = CloneInstallationState::unavailable; });
    // The failure comes from the status request, before any restoration is asked for, and reports
    // that the daemon is not installed.
    client->statusReply = unexpected(HelperClientError(HelperConnectionError::notInstalled));
    show();
    restoreButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::count(client->calls.begin(), client->calls.end(), "status") > 0; }, 5000));
    // An alert that must not appear cannot be waited for, so the test first waits until the status
    // was asked and then leaves a short time in which a wrong alert would show.
    QTest::qWait(50);
    EXPECT_FALSE(dashboard->restorationAlert());
}

// Screenshots for review: every state in English and in Simplified Chinese.
class DashboardScreenshot : public ::testing::TestWithParam<AppLanguage>, public DashboardFixture {
public:
    QString suffix() const { return GetParam() == AppLanguage::english ? QStringLiteral("en") : QStringLiteral("zh-Hans"); }

    // Twelve entries of every kind: applications, ready, missing and badged clones,
    // websites, a website clone.
    PersistedStateV5 fullState() {
        // Starts from the default state's four entries and adds eight: the two application clones
        // and the website clone here, then the five websites of the loop, which makes the twelve
        // the screenshot test counts.
        auto state = defaultState();
        PersistedCloneRecord missing = cloneRecord(notes, "Notes Archive");
        missing.installationState = CloneInstallationState::unavailable;
        missing.sourceApplicationName = "Notes";
        missing.version = "3.2";
        PersistedCloneRecord badged = cloneRecord(chrome, "Chrome Personal");
        badged.badge = CloneBadge::standard();
        badged.sourceApplicationName = "Chrome";
        badged.version = "120.0";
        PersistedWebsiteCloneRecord mail{Uuid::random(), "Mail", "https://mail.example.com/inbox"};
        // Every clone referred to by an entry has to be in these lists, including the one the
        // default state's own entry points to.
        state.clones = {clone, missing, badged};
        state.websiteClones = {mail};
        auto& entries = state.workspaces.front().entries;
        entries.push_back({Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{missing.id}}, {}, {}, {}});
        entries.push_back({Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{badged.id}}, {}, {}, {}});
        entries.push_back({Uuid::random(), {PersistedWorkspaceEntryPayload::WebsiteClone{mail.id}}, {}, {}, {}});
        for (const char* site : {"Calendar", "Tracker", "Wiki", "Design", "Forum"})
            entries.push_back({Uuid::random(),
                               {PersistedWorkspaceEntryPayload::Website{site, std::string("https://") + site + ".example.com"}},
                               {}, {}, {}});
        entries.front().note = "Daily driver";
        return state;
    }
};

TEST_P(DashboardScreenshot, EachStateIsWrittenAndShowsItsTexts) {
    // Set before the first open(), because fullState() puts a website clone among the entries.
    websiteClonesSupported = true;
    open(defaultState(), GetParam());
    store->workspaces().setSelectedWorkspaceID(std::nullopt);
    settle();
    EXPECT_FALSE(dashboard->header()->isVisible());
    saveScreenshot(*window, QStringLiteral("no-workspace-") + suffix());

    store->workspaces().selectWorkspace(second);
    settle();
    EXPECT_TRUE(dashboard->emptyState()->isVisible());
    EXPECT_EQ(find<QLabel>(QStringLiteral("workspace.empty.title"))->text().toStdString(),
              shippedLocalization().text("workspace.empty.title"_key, GetParam()));
    saveScreenshot(*window, QStringLiteral("empty-workspace-") + suffix());

    // Each pass opens the dashboard afresh, wide and then narrow. The drag after the loop
    // therefore runs in the window of the last pass, 800 wide.
    for (int width : {1180, 800}) {
        open(fullState(), GetParam(), width);
        ASSERT_EQ(dashboard->entryGrid()->cells().size(), 12);
        // A running clone's entry says so, as its card in the library does.
        auto running = std::ranges::find(store->clones().clones(), "Chrome Personal", &CloneProfile::name);
        ASSERT_NE(running, store->clones().clones().end());
        store->clones().setCloneStatus(CloneStatus::running, running->id);
        settle();
        saveScreenshot(*window, QStringLiteral("entries-%1-").arg(width) + suffix());
    }

    // The runner takes the place of the drag's own loop, which would wait for a real pointer. It
    // sends the enter event to another cell by hand, so the picture shows both the dragged entry
    // and a target, and returns IgnoreAction so that nothing is moved.
    dashboard->entryGrid()->setDragRunner([&](QDrag& drag) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(cellTitled("Notes"), &enter);
        settle();
        saveScreenshot(*window, QStringLiteral("drag-in-progress-") + suffix());
        return Qt::IgnoreAction;
    });
    dashboard->entryGrid()->startDrag(*cellTitled("Chrome Work"));
}

// "Create Clone" and a workspace's "Add" open on their items, filled before they open.
TEST_P(DashboardScreenshot, TheCreateCloneAndAddMenusOpenOnTheirItems) {
    open(defaultState(), GetParam());
    for (const auto& [button, name] : {std::pair{"workspace.newCloneMenu", "create-clone-menu-"},
                                       std::pair{"workspace.addEntryMenu", "add-menu-"}}) {
        QMenu* menu = find<QToolButton>(QString::fromLatin1(button))->menu();
        // Checked before popup(), so items that were only filled in while the menu opens would
        // fail here.
        ASSERT_FALSE(menu->actions().isEmpty()) << button;
        // popup() returns at once where exec() would block, so the picture can be taken while the
        // menu is open.
        menu->popup(QPoint(0, 0));
        settle();
        saveScreenshot(*menu, QString::fromLatin1(name) + suffix());
        menu->close();
    }
}

// The clone picker's rows keep to the list's width: a long name and a distribution's long
// version end in an ellipsis inside the row, never cut at its edge.
TEST_P(DashboardScreenshot, TheClonePickerElidesALongRow) {
    auto state = defaultState();
    auto chromium = cloneRecord(chrome, "Chromium for the research group's shared accounts and dashboards");
    chromium.sourceApplicationName = "Chromium";
    chromium.version = "120.0.6099.224-1~deb12u1 built on Debian 12.4, running on Debian 12 (bookworm)";
    auto notesSpare = cloneRecord(notes, "Notes Spare");
    notesSpare.sourceApplicationName = "Notes";
    notesSpare.version = "3.2";
    // The first clone is already in the workspace, so the picker leaves it out and shows two rows:
    // the long one and a short one.
    state.clones = {clone, chromium, notesSpare};
    open(state, GetParam());
    menuItem(find<QToolButton>(QStringLiteral("workspace.addEntryMenu")), QStringLiteral("workspace.addAppClone"))->trigger();
    QDialog* sheet = dashboard->clonePicker();
    ASSERT_TRUE(sheet);
    settle();
    auto* list = sheet->findChild<QScrollArea*>(QStringLiteral("workspace.addClones.list"));
    ASSERT_TRUE(list);
    const auto rows = list->widget()->findChildren<QWidget*>(QStringLiteral("workspace.addCloneRow"));
    ASSERT_EQ(rows.size(), 2);
    for (auto* row : rows) {
        // right() in Qt is left + width - 1: a row that starts at 0 and fills a 400 wide viewport
        // ends at 399 and passes.
        EXPECT_LE(row->geometry().right(), list->viewport()->width()) << "the row runs past the list";
        for (auto* label : row->findChildren<ElidedLabel*>())
            EXPECT_LE(label->geometry().right(), row->width()) << label->fullText().toStdString();
    }
    // The width checks alone would also pass if the long text were cut off, so at least one label
    // has to report that it was shortened.
    bool elided = false;
    for (auto* label : list->widget()->findChildren<ElidedLabel*>()) elided = elided || label->isElided();
    EXPECT_TRUE(elided) << "the long row was not shortened";
    saveScreenshot(*sheet, QStringLiteral("clone-picker-long-row-") + suffix());
}

// The generator puts the language into each test's name in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Languages, DashboardScreenshot,
                         ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return std::string(info.param == AppLanguage::english ? "English" : "Chinese"); });

}  // namespace
}  // namespace velmar::app::testing
