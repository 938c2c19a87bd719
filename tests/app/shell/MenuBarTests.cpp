// The status-item menu: its items and their enabled states for the store's workspaces and
// the update provider, and what its items do.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QMenu>
#include <QTest>

#include "app/services/SoftwareUpdatePresentation.h"
#include "app/shell/MenuBarController.h"
#include "app/kit/SymbolIcons.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app {
namespace {

using testing::StoreFixture;

// One line per item: "-" a separator, "(title)" a disabled item, "title" an enabled one,
// "title > [...]" a submenu.
std::vector<std::string> describe(const QMenu& menu) {
    // Texts are taken raw, so an escaped name keeps its doubled ampersand here: a workspace "R&D"
    // would be listed as "(R&&D)".
    std::vector<std::string> lines;
    for (QAction* action : menu.actions()) {
        // Asked first because a separator is an action too, usually with no text, and would
        // otherwise be listed as an empty title.
        if (action->isSeparator()) {
            lines.push_back("-");
            continue;
        }
        std::string title = action->text().toStdString();
        // The parentheses go on before the submenu's part, so they tell of the item itself: a
        // disabled item with a submenu would read "(Beta) > [...]".
        if (!action->isEnabled()) title = "(" + title + ")";
        if (action->menu()) {
            std::string inner;
            // The comma goes in only once something is there, so "Open All", "-" and "Chat" join
            // to "Open All, -, Chat", and an empty submenu gives "[]".
            for (const auto& line : describe(*action->menu())) inner += (inner.empty() ? "" : ", ") + line;
            title += " > [" + inner + "]";
        }
        lines.push_back(title);
    }
    return lines;
}

// Every item's name as an assistive technology reads it (the toolkit's own reading of "&").
void collectSpokenNames(const QMenu& menu, QStringList& names) {
    // The query takes a non-const object, hence the cast; nothing is changed through it. The
    // interface stays the toolkit's and is not deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QMenu*>(&menu));
    // Without an interface the loop ends at once and no name is added, which then fails the
    // caller's search for its names.
    for (int index = 0; accessible && index < accessible->childCount(); ++index)
        if (QAccessibleInterface* item = accessible->child(index)) names << item->text(QAccessible::Name);
    // A submenu's title is read as an item of its parent, but its own items belong to the
    // submenu's interface, so each submenu is queried in turn.
    for (QAction* action : menu.actions())
        if (action->menu()) collectSpokenNames(*action->menu(), names);
}

struct RecordingPresenter final : MainWindowPresenting {
    int shown = 0;
    // The comma counts the call, then reports success.
    bool showMainWindow() override { return ++shown, true; }
    bool hideMainWindow() override { return false; }
};

// Keeps the ids in the order of the calls. Neither coroutine awaits anything and a QCoro task
// starts at once, so an id is recorded by the time the call returns and a test can look right
// after trigger().
struct RecordingLauncher final : MenuBarLaunching {
    std::vector<Uuid> workspaces;
    std::vector<Uuid> entries;
    // Read at each call, so a test can let one launch fail and the next succeed on the same
    // launcher.
    bool entryLaunches = true;
    QCoro::Task<> launchWorkspace(Uuid id) override {
        workspaces.push_back(id);
        co_return;
    }
    QCoro::Task<bool> launchEntry(Uuid id) override {
        entries.push_back(id);
        co_return entryLaunches;
    }
};

// canCheck is a plain field that announces no change: whoever shows it has to ask again to learn
// of a new value.
struct ChangingProvider final : SoftwareUpdateProviding {
    bool canCheck = false;
    int checks = 0;
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void checkForUpdates() override { ++checks; }
};

class MenuBarTest : public ::testing::Test {
protected:
    // Declared first because the store's initialiser calls it. Members are destroyed in reverse,
    // so the controller goes before the store and the fixture goes last.
    StoreFixture fixture;
    std::unique_ptr<VelmarStore> store = fixture.makeStore();
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    MenuBarController controller{false};

    // Each application's identifier is built from its name: "Chat" becomes "com.example.Chat". A
    // workspace that cannot be created ends the test through value().
    Workspace workspaceWithApplications(const std::string& name, std::vector<std::string> applications) {
        auto workspace = store->workspaces().createWorkspace(name, WorkspaceAccent::cyan).value();
        std::vector<PersistedApplicationRecord> records;
        for (const auto& application : applications)
            records.push_back(testing::applicationRecord(application, "com.example." + application));
        store->applications().importApplications(records, workspace.id);
        // Read again, since the copy from createWorkspace was taken before the import and lacks
        // the entries whose ids the tests compare.
        return store->workspaces().workspace(workspace.id).value();
    }
    // Looks in one menu only, not in its submenus, and matches the raw text, so an ampersand has
    // to be given doubled. Callers that use the result without a check rely on the item being
    // there.
    QAction* item(const QString& title, QMenu* menu = nullptr) {
        for (QAction* action : (menu ? menu : controller.menu())->actions())
            if (action->text() == title) return action;
        return nullptr;
    }
};

// Configured once, before the changes: each later expectation also shows that the menu follows the
// store by itself. The first workspace's entries stand under its disabled title, the others get a
// submenu each.
TEST_F(MenuBarTest, ShowsTheWorkspacesInlineThenInSubmenus) {
    controller.configure(*store, presenter, nullptr, launcher);
    EXPECT_EQ(describe(*controller.menu()),
              (std::vector<std::string>{"Open Velmar", "-", "(My Workspace)", "-", "Quit Velmar"}));

    auto first = store->workspaces().firstWorkspace().value();
    ASSERT_TRUE(store->workspaces().renameWorkspace(first.id, "Alpha"));
    store->applications().importApplications({testing::applicationRecord("Mail", "com.example.mail"),
                               testing::applicationRecord("Notes", "com.example.notes")},
                              first.id);
    EXPECT_EQ(describe(*controller.menu()),
              (std::vector<std::string>{"Open Velmar", "-", "(Alpha)", "Mail", "Notes", "-", "Quit Velmar"}));

    workspaceWithApplications("Beta", {"Chat"});
    workspaceWithApplications("Gamma", {});
    // Gamma has no entries, so its "Open All" is disabled and no separator follows it.
    EXPECT_EQ(describe(*controller.menu()),
              (std::vector<std::string>{"Open Velmar", "-", "(Alpha)", "Mail", "Notes", "-",
                                        "Beta > [Open All, -, Chat]", "Gamma > [(Open All)]", "-", "Quit Velmar"}));
}

// The toolkit reads "&" in a menu's text as a mnemonic: unescaped, "R&D" would show as "RD".
TEST_F(MenuBarTest, NamesWithAnAmpersandReadAsWritten) {
    controller.configure(*store, presenter, nullptr, launcher);
    auto first = store->workspaces().firstWorkspace().value();
    ASSERT_TRUE(store->workspaces().renameWorkspace(first.id, "R&D"));
    store->applications().importApplications({testing::applicationRecord("Q&A", "com.example.qa")}, first.id);
    auto sales = workspaceWithApplications("Sales & Ops", {"Tom&Jerry"});
    QStringList names;
    collectSpokenNames(*controller.menu(), names);
    for (const char* name : {"R&D", "Q&A", "Sales & Ops", "Tom&Jerry"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name << " in " << names.join(QStringLiteral(" | ")).toStdString();

    // The raw text carries the escape that the spoken name above does not: "Sales & Ops" is found
    // as "Sales && Ops".
    QAction* submenu = item(QStringLiteral("Sales && Ops"));
    ASSERT_TRUE(submenu && submenu->menu());
    QAction* entry = item(QStringLiteral("Tom&&Jerry"), submenu->menu());
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    // The launch goes by the entry's id, so the escaped title does not reach it.
    EXPECT_EQ(launcher->entries, std::vector<Uuid>{sales.entries.front().id});
}

TEST_F(MenuBarTest, WithoutWorkspacesSaysSoInTwoDisabledLines) {
    StoreFixture emptyFixture;
    emptyFixture.moreServices = [](StoreServices& services) { services.repository = nullptr; };  // nothing loaded
    auto empty = emptyFixture.makeStore();
    ASSERT_TRUE(empty->workspaces().workspaces().empty());
    auto provider = std::make_shared<ChangingProvider>();
    SoftwareUpdatePresentation updates(provider);
    controller.configure(*empty, presenter, &updates, launcher);
    EXPECT_EQ(describe(*controller.menu()),
              (std::vector<std::string>{"Open Velmar", "-", "(Workspaces)", "(No workspaces yet)", "-",
                                        "(Check for Updates…)", "-", "Quit Velmar"}));
}

// An entry's image: the application's icon as the store last found it, a website's own
// picture, else the entry's symbol in the menu's text colour.
TEST_F(MenuBarTest, EntriesShowTheStoresIconsElseTheirSymbols) {
    controller.configure(*store, presenter, nullptr, launcher);
    auto workspace = store->workspaces().firstWorkspace().value();
    auto mail = testing::applicationRecord("Mail", "com.example.mail");
    auto notes = testing::applicationRecord("Notes", "com.example.notes");
    // Set before the import, so that a lookup made during the import already misses this
    // application.
    fixture.resolver->missing.insert(notes.id);
    store->applications().importApplications({mail, notes}, workspace.id);
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer is not opened beforehand: the image writer opens a closed device for writing
    // itself.
    red.save(&buffer, "PNG");
    ASSERT_TRUE(store->workspaces().insertWebsiteEntry("Wiki", "wiki.example.org", Bytes(png.begin(), png.end()),
                                          WebsiteBrowserSelection::systemDefault(), workspace.id));
    ASSERT_TRUE(store->workspaces().insertWebsiteEntry("Docs", "docs.example.org", bytesOf("not a picture"),
                                          WebsiteBrowserSelection::systemDefault(), workspace.id));

    auto picture = [&](const char* title) { return item(QString::fromUtf8(title))->icon().pixmap(16, 16).toImage(); };
    // Draws the expected symbol at the size and in the colour the menu should use, so whole images
    // can be compared. The workspace is read again for entries added since; an unknown title gives
    // a null image.
    auto symbolOf = [&](const char* title) {
        auto current = store->workspaces().workspace(workspace.id).value();
        for (const auto& entry : current.entries)
            if (entry.title == title)
                return symbolIcon(entry.symbolName, QApplication::palette().color(QPalette::WindowText))
                    .pixmap(16, 16)
                    .toImage();
        return QImage();
    };
    EXPECT_EQ(picture("Mail").pixel(8, 8), QColor::fromRgbF(0.55f, 0.58f, 0.64f).rgb());  // found: its icon
    EXPECT_EQ(picture("Notes"), symbolOf("Notes"));  // not found: its symbol
    EXPECT_EQ(picture("Wiki").pixel(8, 8), QColor(Qt::red).rgb());
    EXPECT_EQ(picture("Docs"), symbolOf("Docs"));  // a picture that does not decode
    // Two null images compare equal, so without this the comparison for "Docs" could pass with
    // nothing drawn.
    EXPECT_FALSE(symbolOf("Docs").isNull());
}

TEST_F(MenuBarTest, FollowsTheInterfaceLanguage) {
    controller.configure(*store, presenter, nullptr, launcher);
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    EXPECT_EQ(describe(*controller.menu()).front(), "打开 Velmar");
    EXPECT_EQ(describe(*controller.menu()).back(), "退出 Velmar");
}

TEST_F(MenuBarTest, OffersTheUpdateCheckOnlyWithAProviderAndEnablesItWhenACheckIsPossible) {
    auto provider = std::make_shared<ChangingProvider>();
    SoftwareUpdatePresentation updates(provider);
    controller.configure(*store, presenter, &updates, launcher);
    EXPECT_EQ(describe(*controller.menu()),
              (std::vector<std::string>{"Open Velmar", "-", "(My Workspace)", "-", "(Check for Updates…)", "-",
                                        "Quit Velmar"}));

    // The field changes silently, so the item can be up to date only after the controller asks
    // again in menuWillOpen(), called directly because the menu is not shown here.
    provider->canCheck = true;
    controller.menuWillOpen();
    ASSERT_TRUE(controller.softwareUpdateMenuItem());
    EXPECT_TRUE(controller.softwareUpdateMenuItem()->isEnabled());
    controller.softwareUpdateMenuItem()->trigger();
    EXPECT_EQ(provider->checks, 1);
}

// Here the workspaces are filled before configure(), so the menu has to pick up what the store
// already holds.
TEST_F(MenuBarTest, ItemsOpenTheWindowLaunchAndQuit) {
    auto alpha = store->workspaces().firstWorkspace().value();
    store->applications().importApplications({testing::applicationRecord("Mail", "com.example.mail")}, alpha.id);
    // The copy taken before the import has no Mail entry, and its id is needed below.
    alpha = store->workspaces().workspace(alpha.id).value();
    auto beta = workspaceWithApplications("Beta", {"Chat"});
    int quits = 0;
    // Counts instead of quitting, so the test goes on after the quit item is triggered.
    controller.setQuitHandler([&] { ++quits; });
    controller.configure(*store, presenter, nullptr, launcher);
    ASSERT_NE(controller.menu(), nullptr);

    item(QStringLiteral("Open Velmar"))->trigger();
    EXPECT_EQ(presenter->shown, 1);

    // Put up as a witness: what is left of it after each launch tells which launches clear a
    // toast.
    store->setToast(Toast::done("Saved"));
    // Used for both launches below, so it relies on the submenu outliving the first one.
    QMenu* betaMenu = item(QStringLiteral("Beta"))->menu();
    item(QStringLiteral("Open All"), betaMenu)->trigger();
    EXPECT_EQ(launcher->workspaces, std::vector<Uuid>{beta.id});
    EXPECT_EQ(store->toastMessage(), std::optional<std::string>("Saved"));  // a workspace launch leaves the toast

    // The failing launch comes first: a started one clears the toast, and there would be nothing
    // left to see kept.
    launcher->entryLaunches = false;
    item(QStringLiteral("Chat"), betaMenu)->trigger();
    EXPECT_EQ(store->toastMessage(), std::optional<std::string>("Saved"));  // a failed launch keeps it
    launcher->entryLaunches = true;
    item(QStringLiteral("Mail"))->trigger();
    // Chat is listed although its launch failed, as the launcher records the id before it answers;
    // Mail follows from the inline entries.
    EXPECT_EQ(launcher->entries, (std::vector<Uuid>{beta.entries.front().id, alpha.entries.front().id}));
    EXPECT_EQ(store->toastMessage(), std::nullopt);  // a started entry takes the toast away

    item(QStringLiteral("Quit Velmar"))->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuBarTest, ASecondConfigurationChangesNothing) {
    controller.configure(*store, presenter, nullptr, launcher);
    QMenu* menu = controller.menu();
    StoreFixture otherFixture;
    auto other = otherFixture.makeStore();
    // Everything differs from the first call, and the launcher is even null, so anything taken
    // over would show.
    controller.configure(*other, std::make_shared<RecordingPresenter>(), nullptr, nullptr);
    EXPECT_EQ(controller.menu(), menu);
    item(QStringLiteral("Open Velmar"))->trigger();
    // The first presenter is still the one asked, not the one passed second.
    EXPECT_EQ(presenter->shown, 1);
}

}  // namespace
}  // namespace velmar::app
