// The website clone library: cards in the store's order with their states, launch, edit,
// copy, delete (the window closed first, one removal at a time), its failure alert, and
// reordering by the library's own drag payload.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>

#include "app/kit/StatusPill.h"
#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "app/shell/ApplicationScreens.h"
#include "app/screens/websiteclones/CreateWebsiteCloneSheet.h"
#include "app/screens/websiteclones/EditWebsiteCloneSheet.h"
#include "app/screens/websiteclones/WebsiteCloneLibraryCard.h"
#include "app/screens/websiteclones/WebsiteCloneLibraryView.h"
#include "tests/app/screens/websiteclones/WebsiteScreensTestSupport.h"

namespace velmar::app::testing {
namespace {

// Shows the library over a store with three website clones and works its cards as a user would, by
// clicks and drops on buttons found by action and clone id. open() has to run first, since it
// writes the state, starts the store and builds the view. Results are read in three places: the
// cards, the saved state, and the data store and window doubles, which record calls and can be
// told to fail. Launches and deletions finish later, so the tests wait for their effect before
// checking the rest.
class Library : public ::testing::Test, public WebsiteScreensFixture {
public:
    PersistedWebsiteCloneRecord mail = websiteCloneRecord("Mail", "https://mail.example.com/inbox");
    PersistedWebsiteCloneRecord chat = websiteCloneRecord("Chat", "https://chat.example.com/");
    // This address does not parse as a site, so its card has to fall back to the text itself.
    PersistedWebsiteCloneRecord odd = websiteCloneRecord("Odd", "not a url");
    std::unique_ptr<WebsiteCloneLibraryView> library;

    void open(std::function<void(PersistedStateV5&)> shape = {}) {
        auto state = twoWorkspaces();
        state.websiteClones = {mail, chat, odd};
        // Mail is the one clone with a workspace entry, which lets the deletion test see entries
        // go along with their clone.
        state.workspaces[0].entries = {{Uuid::random(), {PersistedWorkspaceEntryPayload::WebsiteClone{mail.id}}, {}, {}, {}}};
        // The shaping runs last, so it can undo the defaults set above.
        if (shape) shape(state);
        start(state);
        library = std::make_unique<WebsiteCloneLibraryView>(*store);
        library->resize(1000, 700);
        show(*library);
    }
    // Button names are an action prefix ending in a dot followed by the clone's id, such as
    // "websiteClone.edit." and the id.
    QPushButton* button(const char* action, const Uuid& id) {
        return in<QPushButton>(library.get(), QString::fromLatin1(action) + qText(id.text()));
    }
    // The names come from the cards in shown order, not from the store, so this also reveals a
    // view that did not follow a change.
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (auto* card : library->cards()) names.push_back(card->profile().name);
        return names;
    }
};

TEST_F(Library, CardsFollowTheStoresOrderWithSiteAndShortIdentifier) {
    open();
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Mail", "Chat", "Odd"}));
    EXPECT_FALSE(library->emptyState()->isVisible());
    auto* card = library->card(mail.id);
    auto labels = card->findChildren<QLabel*>();
    // The lambda holds the label list by reference, so assigning another card's labels further
    // down makes it search that card.
    auto shows = [&](const QString& text) {
        // The accessible name is compared, so the check does not depend on how the visible text is
        // shortened or laid out.
        return std::ranges::any_of(labels, [&](QLabel* label) { return label->accessibleName() == text; });
    };
    EXPECT_TRUE(shows(QStringLiteral("mail.example.com")));
    QString shortID = qText(mail.id.text()).remove(QLatin1Char('-')).left(16).toLower();
    EXPECT_TRUE(shows(qText(english("clone_deletion.clone_id_value"_key, {shortID.toStdString()}))));
    labels = library->card(odd.id)->findChildren<QLabel*>();
    EXPECT_TRUE(shows(QStringLiteral("not a url")));
    // ABCDEF01, 2345 and 6789 give the first sixteen digits once the dashes are gone, here in
    // lower case.
    EXPECT_EQ(shortIdentifier(*Uuid::parse("ABCDEF01-2345-6789-ABCD-EF0123456789")), QStringLiteral("abcdef0123456789"));
}

TEST_F(Library, WithoutWebsiteClonesTheEmptyStateShows) {
    // The entries are cleared too, or Home would still refer to a clone that is no longer in the
    // state.
    open([](PersistedStateV5& state) { state.websiteClones.clear(), state.workspaces[0].entries.clear(); });
    EXPECT_TRUE(library->emptyState()->isVisible());
    EXPECT_EQ(in<QLabel>(library.get(), QStringLiteral("websiteClone.empty.title"))->text().toStdString(),
              english("website_clone.empty.title"_key));
}

TEST_F(Library, ACreatedCloneIsListedAndOpensItsWindow) {
    open();
    // Work is passed as the destination instead of the first workspace, so the entry found there
    // below shows that the choice was followed.
    CreateWebsiteCloneSheet sheet(*store, std::nullopt, work, AnalyticsSource::cloneLibrary);
    show(sheet);
    QTest::keyClicks(in<QLineEdit>(&sheet, QStringLiteral("websiteClone.url")), QStringLiteral("news.example.com"));
    QTest::mouseClick(in<QPushButton>(&sheet, QStringLiteral("websiteClone.create")), Qt::LeftButton);
    // The library is not told about the new clone by the test; the fourth card shows that it
    // follows the store.
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->cards().size() == 4u; }, 10000));
    // A new clone is listed last.
    const auto& created = library->cards().back()->profile();
    EXPECT_EQ(created.startURLString, "https://news.example.com");
    EXPECT_EQ(store->workspaces().workspace(work)->entries.front().referenceID, created.id);
    QTest::mouseClick(button("websiteClone.launch.", created.id), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows->opened.empty(); }, 5000));
    EXPECT_EQ(windows->opened.front(), created.id);
    // While its window is open the clone cannot be edited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button("websiteClone.edit.", created.id)->isEnabled(); }, 5000));
    EXPECT_EQ(button("websiteClone.edit.", created.id)->toolTip().toStdString(), english("website_clone.edit.close_first"_key));
    // An open window blocks editing alone; launching and copying stay possible.
    EXPECT_TRUE(button("websiteClone.launch.", created.id)->isEnabled());
    EXPECT_TRUE(button("websiteClone.copy.", created.id)->isEnabled());
}

TEST_F(Library, DeletingAfterConfirmationRemovesTheCloneItsEntriesAndItsData) {
    open();
    QTest::mouseClick(button("websiteClone.delete.", mail.id), Qt::LeftButton);
    ASSERT_TRUE(library->deletionAlert());
    EXPECT_EQ(library->deletionAlert()->text().toStdString(), english("website_clone.delete.message"_key, {"Mail"}));
    QTest::mouseClick(in<QPushButton>(library->deletionAlert(), QStringLiteral("websiteClone.delete.confirm")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->card(mail.id); }, 5000));
    // start() had marked data as present for each clone in the state, so its absence here is the
    // work of the deletion.
    EXPECT_FALSE(dataStores->present.contains(mail.id));
    auto saved = savedState();
    EXPECT_EQ(saved.websiteClones.size(), 2u);
    // The entry must be gone from the saved state as well as from the running store, which is
    // checked next.
    EXPECT_TRUE(saved.workspaces[0].entries.empty());
    EXPECT_TRUE(store->workspaces().workspace(home)->entries.empty());
}

TEST_F(Library, DeletingWithItsWindowOpenClosesTheWindowFirstAndRemovesOnce) {
    open();
    // The window is marked open directly in the double, without a launch.
    windows->open.insert(mail.id);
    bool windowClosedBeforeData = false;
    bool pressedAgain = false;
    // The double runs this hook in the middle of a removal, the moment at which the order of steps
    // and a second press can be observed.
    dataStores->whileRemoving = [&] {
        windowClosedBeforeData = !windows->isWindowOpen(mail.id);
        // The card shows the deleting state, whose button retries at once; not while one runs.
        EXPECT_TRUE(library->isRemoving(mail.id));
        // This press comes while the first removal is still running and must not start another.
        QTest::mouseClick(button("websiteClone.delete.", mail.id), Qt::LeftButton);
        pressedAgain = true;
    };
    QTest::mouseClick(button("websiteClone.delete.", mail.id), Qt::LeftButton);
    QTest::mouseClick(in<QPushButton>(library->deletionAlert(), QStringLiteral("websiteClone.delete.confirm")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->card(mail.id); }, 5000));
    // Without this check a hook that never ran would let the expectations inside it pass
    // unnoticed.
    EXPECT_TRUE(pressedAgain);
    EXPECT_TRUE(windowClosedBeforeData);
    EXPECT_EQ(windows->closed, std::vector<Uuid>{mail.id});
    // Two presses were made, and the recorded calls must hold exactly one removal.
    EXPECT_EQ(std::ranges::count(dataStores->calls, "remove " + mail.id.text()), 1);
    EXPECT_FALSE(library->isRemoving(mail.id));
}

TEST_F(Library, AFailedDeletionLeavesTheCloneDeletingWithARetry) {
    open();
    // The data store double now fails to remove this clone's data.
    dataStores->failing.insert(chat.id);
    QTest::mouseClick(button("websiteClone.delete.", chat.id), Qt::LeftButton);
    QTest::mouseClick(in<QPushButton>(library->deletionAlert(), QStringLiteral("websiteClone.delete.confirm")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->failureAlert() != nullptr; }, 5000));
    EXPECT_EQ(library->failureAlert()->text().toStdString(), english("website_clone.error.delete"_key));
    auto* card = library->card(chat.id);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->findChild<StatusPill*>()->title().toStdString(), english("common.deleting"_key));
    // The clone stays listed after the failure, but its data may no longer be complete, so nothing
    // that uses it is offered; the delete button remains as the retry.
    EXPECT_FALSE(button("websiteClone.launch.", chat.id)->isEnabled());
    EXPECT_FALSE(button("websiteClone.edit.", chat.id)->isEnabled());
    EXPECT_FALSE(button("websiteClone.copy.", chat.id)->isEnabled());
    library->failureAlert()->close();
    // The cause is lifted before the retry, so the second removal can succeed.
    dataStores->failing.clear();
    QTest::mouseClick(button("websiteClone.delete.", chat.id), Qt::LeftButton);  // no confirmation this time
    EXPECT_FALSE(library->deletionAlert());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->card(chat.id); }, 5000));
}

TEST_F(Library, EditAndCopyOpenTheirSheets) {
    open();
    QTest::mouseClick(button("websiteClone.edit.", chat.id), Qt::LeftButton);
    ASSERT_TRUE(library->editSheet());
    EXPECT_EQ(library->editSheet()->profile().id, chat.id);
    // The edit sheet is closed before the copy sheet is asked for.
    library->editSheet()->reject();
    QTest::mouseClick(button("websiteClone.copy.", chat.id), Qt::LeftButton);
    ASSERT_TRUE(library->copySheet());
    EXPECT_TRUE(library->copySheet()->isCopy());
    EXPECT_EQ(library->copySheet()->workspaceID(), home);  // the first workspace
}

TEST_F(Library, OnlyThisLibrarysPayloadOfOneItemReorders) {
    open();
    // The payload carries this id, which ties a drag to the library it began in.
    const Uuid session = library->dragSessionID();
    QString payload = WebsiteCloneLibraryView::dragPayload(odd.id, session);
    // The length is the 21 characters of "velmar-website-clone:", a 36 character id, a colon and
    // another 36 character id: 21 + 36 + 1 + 36 = 94.
    EXPECT_EQ(payload.size(), 94);
    EXPECT_TRUE(payload.startsWith(QStringLiteral("velmar-website-clone:") + qText(session.text()) + QLatin1Char(':')));
    struct Case {
        QStringList items;
        std::optional<Uuid> expected;
    };
    // Accepted is one exact payload of this session. Refused are two items at once, another
    // session's payload, an id whose last digit is not hexadecimal, a payload in capitals, and an
    // ordinary link.
    const Case cases[] = {
        {{payload}, odd.id},
        {{payload, payload}, std::nullopt},
        {{WebsiteCloneLibraryView::dragPayload(odd.id, Uuid::random())}, std::nullopt},
        {{payload.left(payload.size() - 1) + QLatin1Char('x')}, std::nullopt},
        {{payload.toUpper()}, std::nullopt},
        {{QStringLiteral("https://example.com")}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WebsiteCloneLibraryView::draggedCloneID(c.items, session), c.expected);

    EXPECT_FALSE(library->drop({payload}, library->card(odd.id)->profile()));  // onto itself

    // Dropped through the card as a drag would: the move is made and the card it landed on
    // keeps no highlight (a drop brings no leave).
    auto* target = library->card(mail.id);
    QMimeData data;
    data.setText(payload);
    const QPoint middle = target->rect().center();
    // The enter event goes first because it sets the highlight whose removal the drop has to take
    // care of.
    QDragEnterEvent enter(middle, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(target->isTargeted());
    QDropEvent dropped(middle, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    // Odd moves from the end to the place of the card it was dropped on, and Mail and Chat each
    // shift down by one.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Odd", "Mail", "Chat"}));
    ASSERT_EQ(savedState().websiteClones.front().id, odd.id);
    // The highlight is checked in the library and on the cards, so neither may keep it alone.
    EXPECT_EQ(library->targetedCloneID(), std::nullopt);
    for (auto* card : library->cards()) EXPECT_FALSE(card->isTargeted()) << card->profile().name;

}

TEST_F(Library, TheCloneLibrarysWebsiteCategoryHoldsTheLibraryAndItsNewButtonMakesAWebsiteClone) {
    auto state = twoWorkspaces();
    state.websiteClones = {mail};
    start(state);
    // The category is selected before the screen is built, so the page has to open on it.
    store->setSelectedCloneLibraryCategory(CloneLibraryCategory::website);
    // The factory yields a function that builds a section's screen. The returned pointer is owned
    // here, so the screen goes before the store.
    std::unique_ptr<QWidget> screen(makeApplicationScreens()(SidebarSection::clones, *store));
    auto* page = qobject_cast<CloneLibraryPage*>(screen.get());
    ASSERT_TRUE(page);
    screen->resize(1000, 700);
    show(*screen);
    auto* websites = qobject_cast<WebsiteCloneLibraryView*>(page->websiteLibrary());
    ASSERT_TRUE(websites);
    EXPECT_TRUE(websites->isVisible());
    EXPECT_EQ(websites->cards().size(), 1u);
    QTest::mouseClick(in<QPushButton>(page, QStringLiteral("websiteClone.new")), Qt::LeftButton);
    auto* sheet = page->findChild<CreateWebsiteCloneSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->isCopy());
    // No workspace was chosen, so the sheet starts with the first one.
    EXPECT_EQ(sheet->workspaceID(), home);
}

}  // namespace
}  // namespace velmar::app::testing
