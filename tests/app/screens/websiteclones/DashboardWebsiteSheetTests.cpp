// The dashboard's website sheets as the shell wires them: the add-website sheet (new and
// edit), the website-clone picker, and the website-clone creation from the title row and
// from a website entry.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>

#include "app/screens/dashboard/EntryCard.h"
#include "app/screens/dashboard/EntryCell.h"
#include "app/screens/dashboard/EntryGrid.h"
#include "app/screens/dashboard/WorkspaceDashboard.h"
#include "app/screens/websiteclones/AddWebsiteCloneSheet.h"
#include "app/screens/websiteclones/AddWebsiteSheet.h"
#include "app/screens/websiteclones/CreateWebsiteCloneSheet.h"
#include "app/shell/ApplicationScreens.h"
#include "tests/app/screens/websiteclones/WebsiteScreensTestSupport.h"

namespace velmar::app::testing {
namespace {

// Builds a menu button's menu as opening it would, then finds the item of that name.
QAction* menuItem(QToolButton* button, const QString& name) {
    // A null button and a button without a menu both give null, so a test can assert on the
    // returned action alone.
    if (!button || !button->menu()) return nullptr;
    // The signal is sent by hand, so no popup appears. It has to come before the search, because
    // items created by a slot connected to it do not exist earlier.
    emit button->menu()->aboutToShow();
    return button->menu()->findChild<QAction*>(name);
}

// Each test calls open() first; until then dashboard is null and addItem() and cellTitled() would
// dereference it. The records are members so that tests can compare the ids they find in the store
// with the ids they seeded.
class DashboardWebsiteSheets : public ::testing::Test, public WebsiteScreensFixture {
public:
    PersistedWebsiteCloneRecord mail = websiteCloneRecord("Mail", "https://mail.example.com/");
    PersistedWebsiteCloneRecord chat = websiteCloneRecord("Chat", "chat");
    PersistedWebsiteCloneRecord docs = websiteCloneRecord("Docs", "https://docs.example.com/", png(Qt::red));
    PersistedWebsiteCloneRecord gone = websiteCloneRecord("Gone", "https://gone.example.com/");
    PersistedWorkspaceEntryRecord website{
        Uuid::random(), {PersistedWorkspaceEntryPayload::Website{"Wiki", "https://wiki.example.com/"}}, {}, {}, {}};
    // Owns the widget tree. dashboard is the same object seen through its concrete type, so it
    // must not be deleted separately.
    std::unique_ptr<QWidget> screen;
    WorkspaceDashboard* dashboard = nullptr;

    void open() {
        // The state is set before the records go into the list, because the list takes copies and
        // a later change to the member would not reach it.
        gone.installationState = WebsiteCloneInstallationState::deleting;
        auto state = twoWorkspaces();
        state.websiteClones = {mail, chat, docs, gone};
        // Wiki comes first and the Chat clone second. The tests count from these two entries:
        // front() is Wiki, and anything added lands at index 2 or later.
        state.workspaces[0].entries = {website,
                                       {Uuid::random(), {PersistedWorkspaceEntryPayload::WebsiteClone{chat.id}}, {}, {}, {}}};
        // The factory below is handed *store, so the store has to be started with the seeded state
        // first.
        start(state);
        screen.reset(makeApplicationScreens()(SidebarSection::workspaces, *store));
        dashboard = qobject_cast<WorkspaceDashboard*>(screen.get());
        // An ASSERT in a helper returns from the helper alone; the calling test still runs on
        // after a failure here.
        ASSERT_TRUE(dashboard);
        screen->resize(1180, 760);
        show(*screen);
    }
    // Finds the button and refills its menu on every call, so the item reflects the dashboard's
    // state at that moment.
    QAction* addItem(const char* name) {
        return menuItem(dashboard->findChild<QToolButton*>(QStringLiteral("workspace.addEntryMenu")), QString::fromLatin1(name));
    }
    // Compares the exact title and returns the first match, or null when no cell has it. With
    // duplicate titles the earlier cell in the grid's order wins.
    EntryCell* cellTitled(const std::string& title) const {
        for (auto* cell : dashboard->entryGrid()->cells())
            if (cell->card().entry().title == title) return cell;
        return nullptr;
    }
};

TEST_F(DashboardWebsiteSheets, AWebsiteIsAddedWithItsFetchedIconAndItsNoteKeepsSixtyCharacters) {
    open();
    QAction* add = addItem("workspace.addWebsite");
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isEnabled());
    add->trigger();
    auto* sheet = qobject_cast<AddWebsiteSheet*>(dashboard->websiteForm());
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->isEditing());
    QTest::keyClicks(in<QLineEdit>(sheet, QStringLiteral("website.url")), QStringLiteral("example.test"));
    // The icon arrives asynchronously after the typing, so the test runs the event loop until the
    // draft holds it, for ten seconds at most. Saving before that could store an entry without its
    // icon.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->draft().iconData.has_value(); }, 10000));
    EXPECT_FALSE(sheet->isFetchingMetadata());
    // The address was typed without a scheme; the field itself now shows the completed form, which
    // is also what gets saved.
    EXPECT_EQ(in<QLineEdit>(sheet, QStringLiteral("website.url"))->text(), QStringLiteral("https://example.test"));
    QTest::mouseClick(in<QPushButton>(sheet, QStringLiteral("website.save")), Qt::LeftButton);
    // Gives the event loop a short turn so the accepted sheet can go away before the dashboard is
    // asked whether it still has one.
    QTest::qWait(10);
    EXPECT_FALSE(dashboard->websiteForm());
    auto entries = store->workspaces().workspace(home)->entries;
    // Two seeded entries plus the new one, which is appended at the back.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.back().websiteURLString, "https://example.test");
    EXPECT_EQ(entries.back().websiteIconData, png(Qt::blue));
    // The same count is checked in the saved state, so an entry held in memory alone would fail
    // here.
    EXPECT_EQ(savedState().workspaces[0].entries.size(), 3u);

    // Its note: a 61st character is not taken.
    EntryCell* cell = cellTitled(entries.back().title);
    // No name was typed, so the cell is looked up by whatever title the saved entry received.
    ASSERT_TRUE(cell);
    menuItem(cell->card().actionsButton(), QStringLiteral("workspace.entry.note"))->trigger();
    ASSERT_TRUE(dashboard->noteSheet());
    auto* field = in<QLineEdit>(dashboard->noteSheet(), QStringLiteral("workspace.entry.note.field"));
    // Types one character more than the limit: of 61 letters the first 60 are kept, and Return
    // saves the note.
    QTest::keyClicks(field, QString(61, QLatin1Char('n')));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::qWait(10);
    EXPECT_EQ(store->workspaces().workspace(home)->entries.back().note, std::string(60, 'n'));
}

TEST_F(DashboardWebsiteSheets, TheWebsiteSheetReportsItsFailuresAndEditsAnEntryKeepingItsName) {
    open();
    addItem("workspace.addWebsite")->trigger();
    auto* sheet = qobject_cast<AddWebsiteSheet*>(dashboard->websiteForm());
    ASSERT_TRUE(sheet);
    QTest::keyClicks(in<QLineEdit>(sheet, QStringLiteral("website.url")), QStringLiteral("not an address"));
    // Both fields are unacceptable at this point, the name being empty and the address invalid.
    // The name error shows first, which pins the order of the checks.
    QTest::mouseClick(in<QPushButton>(sheet, QStringLiteral("website.save")), Qt::LeftButton);
    ASSERT_TRUE(sheet->errorMessage());
    EXPECT_EQ(sheet->errorMessage()->toStdString(), english("sheet.website.error.name"_key));
    QTest::keyClicks(in<QLineEdit>(sheet, QStringLiteral("website.name")), QStringLiteral("Mine"));
    // Typing in the name field clears the old message, so the next save can be seen to raise the
    // address error afresh.
    EXPECT_FALSE(sheet->errorMessage());
    QTest::mouseClick(in<QPushButton>(sheet, QStringLiteral("website.save")), Qt::LeftButton);
    EXPECT_EQ(sheet->errorMessage()->toStdString(), english("sheet.website.error.url"_key));
    // Closes the add sheet so that the websiteForm() read further down is the edit sheet and not
    // this one.
    sheet->reject();
    QTest::qWait(10);

    menuItem(cellTitled("Wiki")->card().actionsButton(), QStringLiteral("workspace.entry.editWebsite"))->trigger();
    sheet = qobject_cast<AddWebsiteSheet*>(dashboard->websiteForm());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isEditing());
    // Opening an existing entry starts no metadata lookup by itself.
    EXPECT_FALSE(sheet->lookup().isBusy());
    auto* url = in<QLineEdit>(sheet, QStringLiteral("website.url"));
    // Selects the old address so that the typed one replaces it; without this the keys would be
    // added to the existing text.
    url->selectAll();
    QTest::keyClicks(url, QStringLiteral("https://wiki.example.org/"));
    // A new address does not rename an entry that already has a name: Wiki stays although the host
    // changed.
    EXPECT_EQ(in<QLineEdit>(sheet, QStringLiteral("website.name"))->text(), QStringLiteral("Wiki"));
    QTest::mouseClick(in<QPushButton>(sheet, QStringLiteral("website.save")), Qt::LeftButton);
    QTest::qWait(10);
    // The edited entry is still at the front, so it was changed in place rather than removed and
    // appended.
    auto entry = store->workspaces().workspace(home)->entries.front();
    EXPECT_EQ(entry.title, "Wiki");
    EXPECT_EQ(entry.websiteURLString, "https://wiki.example.org/");
}

TEST_F(DashboardWebsiteSheets, ThePickerOffersReadyClonesNotInTheWorkspaceAndAddsThemInTheStoresOrder) {
    open();
    QAction* add = addItem("workspace.addWebsiteClone");
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isEnabled());
    add->trigger();
    auto* sheet = qobject_cast<AddWebsiteCloneSheet*>(dashboard->websiteClonePicker());
    ASSERT_TRUE(sheet);
    auto available = sheet->availableClones();
    ASSERT_EQ(available.size(), 2u);  // Chat is in the workspace, Gone is being deleted
    EXPECT_EQ(available[0].id, mail.id);
    EXPECT_EQ(available[1].id, docs.id);
    // Two rows give 132 pixels, that is 66 for each row. The six-clone test further down expects
    // 330, which is five such rows.
    EXPECT_EQ(sheet->list()->height(), 132);
    auto* confirm = in<QPushButton>(sheet, QStringLiteral("workspace.addWebsiteClones.confirm"));
    auto* selectAll = in<QPushButton>(sheet, QStringLiteral("workspace.addWebsiteClones.selectAll"));
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_EQ(confirm->text().toStdString(), english("workspace.add_clones.action"_key, {std::int64_t(0)}));
    EXPECT_EQ(selectAll->text().toStdString(), english("workspace.add_clones.select_all"_key));
    QTest::mouseClick(selectAll, Qt::LeftButton);
    EXPECT_EQ(selectAll->text().toStdString(), english("workspace.add_clones.deselect_all"_key));
    // Space unticks Mail, leaving Docs ticked. One unticked row is enough for the button to offer
    // selecting all again.
    QTest::keyClick(in<QCheckBox>(sheet, QStringLiteral("workspace.addWebsiteClone.Mail")), Qt::Key_Space);
    EXPECT_EQ(selectAll->text().toStdString(), english("workspace.add_clones.select_all"_key));
    // Ticking Docs first, then Mail: added in the store's order.
    QTest::mouseClick(selectAll, Qt::LeftButton);
    // Docs was still ticked, so the first click ticks both rows and this second one clears both.
    // The order check then starts from an empty selection.
    QTest::mouseClick(selectAll, Qt::LeftButton);
    // A click anywhere on a row ticks it.
    auto* docsRow = in<QWidget>(sheet, QStringLiteral("workspace.addWebsiteCloneRow.Docs"));
    QTest::mouseClick(docsRow, Qt::LeftButton, {}, QPoint(docsRow->width() - 20, docsRow->height() / 2));
    QTest::keyClick(in<QCheckBox>(sheet, QStringLiteral("workspace.addWebsiteClone.Mail")), Qt::Key_Space);
    EXPECT_EQ(confirm->text().toStdString(), english("workspace.add_clones.action"_key, {std::int64_t(2)}));

    // With writes failing, confirming keeps the sheet open, shows the store's error and leaves the
    // workspace at its two entries.
    failWrites(true);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(sheet->errorMessage());
    EXPECT_EQ(sheet->errorMessage()->toStdString(), english("store.persistence.save_failed"_key));
    EXPECT_EQ(store->workspaces().workspace(home)->entries.size(), 2u);
    failWrites(false);
    // Nothing is ticked again before this second attempt, so it also shows that the selection
    // survived the failure.
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTest::qWait(10);
    EXPECT_FALSE(dashboard->websiteClonePicker());
    auto entries = store->workspaces().workspace(home)->entries;
    ASSERT_EQ(entries.size(), 4u);
    // Indexes 0 and 1 are the seeded entries. Mail comes before Docs although Docs was ticked
    // first, because the order follows the store's list and not the clicks.
    EXPECT_EQ(entries[2].referenceID, mail.id);
    EXPECT_EQ(entries[3].referenceID, docs.id);
}

TEST_F(DashboardWebsiteSheets, WithNothingToOfferThePickerSendsTheUserToTheWebsiteClones) {
    open();
    store->workspaces().selectWorkspace(work);
    auto clones = store->websiteClones().websiteClones();
    // Puts the three ready clones into the selected workspace. Gone is being deleted and is not
    // offered anyway, so the picker has nothing left to list.
    ASSERT_TRUE(store->workspaces().addWebsiteClonesToWorkspace({mail.id, chat.id, docs.id}, work));
    addItem("workspace.addWebsiteClone")->trigger();
    auto* sheet = qobject_cast<AddWebsiteCloneSheet*>(dashboard->websiteClonePicker());
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(in<QPushButton>(sheet, QStringLiteral("workspace.addWebsiteClones.confirm"))->isVisible());
    QTest::mouseClick(in<QPushButton>(sheet, QStringLiteral("workspace.openCloneLibrary.website")), Qt::LeftButton);
    QTest::qWait(10);
    EXPECT_FALSE(dashboard->websiteClonePicker());
    // The button closes the picker and moves the shell: both the section and the category inside
    // it have to change for the user to land on the website clones.
    EXPECT_EQ(store->selectedSection(), SidebarSection::clones);
    EXPECT_EQ(store->selectedCloneLibraryCategory(), CloneLibraryCategory::website);
}

TEST_F(DashboardWebsiteSheets, AWebsiteEntryAndTheTitleRowOpenTheCreationSheet) {
    open();
    menuItem(cellTitled("Wiki")->card().actionsButton(), QStringLiteral("workspace.entry.createWebsiteClone"))->trigger();
    auto* sheet = qobject_cast<CreateWebsiteCloneSheet*>(dashboard->websiteCloneCreator());
    ASSERT_TRUE(sheet);
    // Opened from an entry, the sheet is seeded with that entry's address and title, and with the
    // workspace the entry belongs to.
    EXPECT_EQ(sheet->draft().urlString, "https://wiki.example.com/");
    EXPECT_EQ(sheet->draft().name, "Wiki");
    EXPECT_EQ(sheet->workspaceID(), home);
    sheet->reject();
    QTest::qWait(10);
    auto* newClone = dashboard->findChild<QToolButton*>(QStringLiteral("workspace.newCloneMenu"));
    QAction* website = menuItem(newClone, QStringLiteral("workspace.newWebsiteClone"));
    ASSERT_TRUE(website);
    EXPECT_TRUE(website->isEnabled());
    website->trigger();
    sheet = qobject_cast<CreateWebsiteCloneSheet*>(dashboard->websiteCloneCreator());
    ASSERT_TRUE(sheet);
    // From the title row there is no entry to copy from, so the address is empty, while the
    // workspace is still the one on screen.
    EXPECT_TRUE(sheet->draft().urlString.empty());
    EXPECT_EQ(sheet->workspaceID(), home);
}

// An entry that yields no seed (a website entry without an address, an entry of another
// kind) opens no sheet at all; without an entry the sheet opens empty.
TEST_F(DashboardWebsiteSheets, AnEntryWithoutASeedOpensNothing) {
    open();
    // Calls the sheet factory directly rather than through a menu, so entries can be tried that
    // are not in the workspace.
    auto sheets = makeWebsiteSheets();
    WorkspaceEntry noAddress;
    noAddress.id = Uuid::random();
    noAddress.kind = WorkspaceEntryKind::website;
    noAddress.title = "Nowhere";
    // Copied from the entry above, so the two differ in kind alone; neither carries an address.
    WorkspaceEntry application = noAddress;
    application.kind = WorkspaceEntryKind::originalApplication;
    for (const auto& entry : {noAddress, application})
        EXPECT_EQ(sheets->openCreateWebsiteClone(dashboard, *store, home, entry), nullptr) << int(entry.kind);
    // The pointer deletes the dialog at the end of the test, before the dashboard goes. Qt removes
    // a deleted child from its parent, so it is not deleted twice.
    std::unique_ptr<QDialog> empty(sheets->openCreateWebsiteClone(dashboard, *store, home, std::nullopt));
    ASSERT_TRUE(qobject_cast<CreateWebsiteCloneSheet*>(empty.get()));
    EXPECT_TRUE(static_cast<CreateWebsiteCloneSheet*>(empty.get())->draft().urlString.empty());
}

// Answers from its fields at the time of each call, so a test can change them after the store has
// started and a sheet opened later sees the new values. openWebsite() launches nothing and reports
// false.
struct FixedBrowsers final : WebsiteBrowserServing {
    std::vector<WebsiteBrowserApplication> browsers;
    std::optional<WebsiteBrowserApplication> defaultOne;
    std::vector<WebsiteBrowserApplication> availableBrowsers() override { return browsers; }
    std::optional<WebsiteBrowserApplication> defaultBrowser() override { return defaultOne; }
    QCoro::Task<Expected<bool, WebsiteBrowserError>> openWebsite(QUrl, std::optional<std::string>) override {
        co_return false;
    }
};

// Has no open() step: these tests build their sheets directly on the store, and each calls start()
// itself once its services are in place.
class WebsiteSheetBrowsers : public ::testing::Test, public WebsiteScreensFixture {};

// Gives the same answer whatever address is asked for. The test keeps a shared pointer to it and
// swaps the answer between cases.
struct TitledMetadata final : WebsiteMetadataFetching {
    WebsiteMetadata answer;
    QCoro::Task<WebsiteMetadata> fetchMetadata(QUrl) override { co_return answer; }
};

TEST_F(WebsiteSheetBrowsers, TheStatusLineTellsWhatThePageGave) {
    auto titled = std::make_shared<TitledMetadata>();
    // Set before start(), so that the store is built with this fetcher.
    metadata = titled;
    start();
    struct Case {
        WebsiteMetadata answer;
        std::optional<TextKey> line;
    };
    // The status line depends on which parts arrived. Name and icon give the ready line, a name
    // alone gives its own line, and an icon alone shows none. A name of one space counts as no
    // name, so without an icon the page is reported as unavailable.
    const Case cases[] = {
        {{"Docs", png(Qt::red)}, "sheet.website.metadata_ready"_key},
        {{"Docs", std::nullopt}, "sheet.website.metadata_name_ready"_key},
        {{"", png(Qt::red)}, std::nullopt},
        {{" ", std::nullopt}, "sheet.website.metadata_unavailable"_key},
    };
    for (const auto& c : cases) {
        titled->answer = c.answer;
        // A new sheet for each case, so no draft or status carries over from the previous answer.
        AddWebsiteSheet sheet(*store, home, std::nullopt);
        show(sheet);
        QTest::keyClicks(in<QLineEdit>(&sheet, QStringLiteral("website.url")), QStringLiteral("docs.example.com"));
        // Waits for the address the metadata belongs to rather than for the icon, because two of
        // the cases never deliver an icon.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.draft().metadataURLString.has_value(); }, 5000));
        auto* status = in<QLabel>(&sheet, QStringLiteral("website.status"));
        EXPECT_EQ(status->isVisible(), c.line.has_value());
        if (c.line) {
            EXPECT_TRUE(status->text().endsWith(qText(english(*c.line))));
        }
        // The name comes from the address, docs.example.com giving Example, even where the page
        // calls itself Docs.
        EXPECT_EQ(in<QLineEdit>(&sheet, QStringLiteral("website.name"))->text(), QStringLiteral("Example"));  // never the title
    }
}

TEST_F(WebsiteSheetBrowsers, TheMenuOffersTheDefaultTheInstalledOnesAndKeepsAMissingChoice) {
    auto browsers = std::make_shared<FixedBrowsers>();
    browsers->browsers = {{"firefox.desktop", "Firefox", {}, {}}, {"chromium.desktop", "Chromium", {}, {}}};
    // Keeps the hook already set, because the next assignment replaces it. The new hook runs the
    // old one first and then sets the browser service, so this one wins.
    auto withBrowsers = moreServices;
    moreServices = [&](StoreServices& services) {
        withBrowsers(services);
        services.websiteBrowserService = browsers;
    };
    auto state = twoWorkspaces();
    WorkspaceEntry gone{Uuid::random(), WorkspaceEntryKind::website, "Wiki"};
    gone.websiteURLString = "https://wiki.example.com/";
    // Chooses a browser that is not in the installed list. The entry is passed straight to the
    // sheet and is not part of the seeded state.
    gone.websiteBrowserSelection = WebsiteBrowserSelection::application("opera.desktop");
    start(state);

    AddWebsiteSheet sheet(*store, home, gone);
    auto* menu = in<QComboBox>(&sheet, QStringLiteral("website.browser"));
    // Four items: the default, the two installed browsers, and one at index 3 that holds the
    // unavailable choice. That item is selected, so opening the sheet does not silently switch the
    // entry to another browser.
    ASSERT_EQ(menu->count(), 4);
    EXPECT_EQ(menu->itemText(0).toStdString(), english("sheet.website.browser.default"_key));
    EXPECT_EQ(menu->itemText(1), QStringLiteral("Firefox"));
    EXPECT_EQ(menu->itemText(3).toStdString(), english("sheet.website.browser.unavailable"_key));
    EXPECT_EQ(menu->currentIndex(), 3);
    EXPECT_EQ(sheet.browserSelection(), WebsiteBrowserSelection::application("opera.desktop"));

    // Now a default is known, so the first item carries its name instead of the general text. This
    // sheet has no entry and thus no unavailable choice, which leaves three items.
    browsers->defaultOne = WebsiteBrowserApplication{"brave.desktop", "Brave", {}, {}};
    AddWebsiteSheet fresh(*store, std::nullopt, std::nullopt);
    menu = in<QComboBox>(&fresh, QStringLiteral("website.browser"));
    EXPECT_EQ(menu->count(), 3);
    EXPECT_EQ(menu->itemText(0), QStringLiteral("Brave"));
    menu->setFocus();
    // One step down from the default at index 0 reaches Firefox at index 1, and the selection
    // becomes that application.
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(fresh.browserSelection(), WebsiteBrowserSelection::application("firefox.desktop"));
    // Without a workspace the add button does nothing, and says nothing.
    show(fresh);
    QTest::keyClicks(in<QLineEdit>(&fresh, QStringLiteral("website.url")), QStringLiteral("docs.example.com"));
    QTest::mouseClick(in<QPushButton>(&fresh, QStringLiteral("website.save")), Qt::LeftButton);
    EXPECT_TRUE(fresh.isVisible());
    EXPECT_FALSE(fresh.errorMessage());
}

TEST_F(WebsiteSheetBrowsers, ThePickerListFollowsTheStoreAndScrollsPastFiveRows) {
    auto state = twoWorkspaces();
    for (int i = 0; i < 6; ++i) state.websiteClones.push_back(websiteCloneRecord("Site " + std::to_string(i), "https://s.example.com/"));
    start(state);
    AddWebsiteCloneSheet sheet(*store, home);
    show(sheet);
    // Six rows of 66 pixels would need 396; the list stops at 330, the height of five, and the
    // rest is reached by scrolling.
    EXPECT_EQ(sheet.list()->height(), 330);
    QTest::keyClick(in<QCheckBox>(&sheet, QStringLiteral("workspace.addWebsiteClone.Site 0")), Qt::Key_Space);
    QTest::keyClick(in<QCheckBox>(&sheet, QStringLiteral("workspace.addWebsiteClone.Site 1")), Qt::Key_Space);
    ASSERT_EQ(sheet.selectedAvailableCloneIDs().size(), 2u);
    // A ticked clone removed elsewhere leaves the list and the count.
    auto removing = store->websiteClones().removeWebsiteClone(state.websiteClones[0].id);
    // The removal is asynchronous, so the test waits until the open sheet has dropped from six
    // clones to five.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.availableClones().size() == 5u; }, 5000));
    // Site 0 and Site 1 were ticked; with Site 0 gone, Site 1 keeps its tick and the button's
    // count falls from 2 to 1.
    EXPECT_EQ(sheet.selectedAvailableCloneIDs(), std::vector<Uuid>{state.websiteClones[1].id});
    EXPECT_EQ(in<QPushButton>(&sheet, QStringLiteral("workspace.addWebsiteClones.confirm"))->text().toStdString(),
              english("workspace.add_clones.action"_key, {std::int64_t(1)}));
}

}  // namespace
}  // namespace velmar::app::testing
