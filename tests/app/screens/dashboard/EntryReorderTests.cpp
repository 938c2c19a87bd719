// Reordering entries: the session's preview order and its one move per drag, and drags on
// the grid through mouse input and scripted drag events, saved in the state file.
#include <gtest/gtest.h>

#include <QDrag>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include "tests/app/screens/dashboard/DashboardTestSupport.h"

namespace velmar::app::testing {
namespace {

// The numbers are indexes into five generated identifiers; expected lists, place by place, which
// original index stands there.
struct OrderCase {
    const char* name;
    int dragged, target;
    std::vector<int> expected;
};

class DisplayOrder : public ::testing::TestWithParam<OrderCase> {};

// The side on which the dragged entry lands depends on the direction. Moving 0 onto 2 gives 1, 2,
// 0, so it ends after the target; moving 2 onto 0 gives 2, 0, 1, so it ends before it. Either way
// it takes the index the target had.
TEST_P(DisplayOrder, TheDraggedEntryTakesTheTargetsPlace) {
    std::vector<Uuid> ids;
    // Random identifiers keep the expected order independent of how the values happen to compare.
    for (int i = 0; i < 5; ++i) ids.push_back(Uuid::random());
    const auto& item = GetParam();
    WorkspaceEntryReorderSession session{ids[item.dragged], ids[item.target], false};
    std::vector<Uuid> expected;
    for (int index : item.expected) expected.push_back(ids[index]);
    EXPECT_EQ(session.displayOrder(ids), expected);
}

INSTANTIATE_TEST_SUITE_P(Moves, DisplayOrder,
                         ::testing::Values(OrderCase{"FirstOntoThird", 0, 2, {1, 2, 0, 3, 4}},
                                           OrderCase{"ThirdOntoFirst", 2, 0, {2, 0, 1, 3, 4}},
                                           OrderCase{"LastOntoSecond", 4, 1, {0, 4, 1, 2, 3}},
                                           OrderCase{"OntoItself", 3, 3, {0, 1, 2, 3, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReorderSession, AnUnknownIdentifierLeavesTheOrderAndADropIsPreparedOnce) {
    std::vector<Uuid> ids{Uuid::random(), Uuid::random()};
    // The target is not in the list, so there is no place to move to and the order comes back as
    // it was.
    WorkspaceEntryReorderSession stray{ids[0], Uuid::random(), false};
    EXPECT_EQ(stray.displayOrder(ids), ids);

    // A drop on the entry itself yields no move and leaves the flag unset, so it does not count as
    // a prepared drop.
    WorkspaceEntryReorderSession onItself{ids[0], ids[0], false};
    EXPECT_FALSE(onItself.prepareDrop());
    EXPECT_FALSE(onItself.isDropPrepared);

    WorkspaceEntryReorderSession session{ids[0], ids[1], false};
    // The first call hands out the move and sets the flag; the call at the end gets nothing. This
    // keeps a repeated drop event from moving the entry twice.
    EXPECT_EQ(session.prepareDrop(), (WorkspaceEntryReorderSession::Move{ids[0], ids[1]}));
    EXPECT_TRUE(session.isDropPrepared);
    EXPECT_FALSE(session.isDragInProgress());
    EXPECT_FALSE(session.prepareDrop());
}

// Replaces the drag loop with a script, because a real QDrag::exec waits for the platform's
// pointer input. A test sets whileDragging before dragCard(): calling an empty std::function
// throws.
class GridDrag : public ::testing::Test, public DashboardFixture {
public:
    // What the drag loop does once the drag has started; answers the drag's outcome.
    std::function<Qt::DropAction(QDrag&)> whileDragging;

    void SetUp() override {
        open();
        // The lambda looks whileDragging up at the time of the drag, so a test can give a second
        // drag another script.
        dashboard->entryGrid()->setDragRunner([this](QDrag& drag) { return whileDragging(drag); });
    }
    EntryGrid& grid() const { return *dashboard->entryGrid(); }

    // Presses on a card and moves the pointer past the drag distance, as a user starts a drag.
    void dragCard(const std::string& title) {
        EntryCell* cell = cellTitled(title);
        // A fatal assertion in a helper leaves just the helper; the test itself continues after
        // the call.
        ASSERT_TRUE(cell);
        QPoint start(cell->width() / 2, 20);
        QTest::mousePress(cell, Qt::LeftButton, {}, start);
        // Built by hand so that it reports the left button as held, while the button that caused
        // the event is none, as for a pointer move. The offset of 40 and 10 pixels is well past
        // Qt's default drag distance of 10.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(40, 10)), cell->mapToGlobal(QPointF(start + QPoint(40, 10))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // Delivered directly, not queued, so the script has run by the time dragCard() returns and
        // tests can check its results at once.
        QApplication::sendEvent(cell, &move);
        QTest::mouseRelease(cell, Qt::LeftButton, {}, start);
    }
    // Answers whether the event was accepted, which is how Qt learns that a drop is welcome here.
    static bool enter(QWidget* cell, const QMimeData* data) {
        QDragEnterEvent event(QPoint(10, 10), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(cell, &event);
        return event.isAccepted();
    }
    static bool drop(QWidget* cell, const QMimeData* data) {
        QDropEvent event(QPointF(10, 10), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(cell, &event);
        return event.isAccepted();
    }
    std::unique_ptr<QMimeData> plainText(const std::string& text) {
        auto data = std::make_unique<QMimeData>();
        data->setText(QString::fromStdString(text));
        return data;
    }
    // Compares with a default session, so the identifiers and the prepared flag must all be back
    // at their initial values.
    bool idle() const { return grid().reorderSession() == WorkspaceEntryReorderSession{}; }
};

// Cards are named by title, which works because the four titles of the fixture differ.
struct DragCase {
    const char* name;
    std::string dragged, target;
    std::vector<std::string> expected;
};

class GridDragOnto : public GridDrag, public ::testing::WithParamInterface<DragCase> {};

TEST_P(GridDragOnto, TheDropMovesTheEntryAndSavesTheOrder) {
    const auto& item = GetParam();
    std::vector<std::string> previewed;
    bool placeholderShown = false;
    whileDragging = [&](QDrag& drag) {
        EXPECT_TRUE(enter(cellTitled(item.target), drag.mimeData()));
        // Read between entering and dropping: entering alone must already reorder the cards. For
        // "Chrome" onto "Chrome Work" that gives Notes, Chrome Work, Chrome, Docs.
        previewed = shownTitles();
        placeholderShown = cellTitled(item.dragged)->isPlaceholderShown();
        EXPECT_TRUE(drop(cellTitled(item.target), drag.mimeData()));
        EXPECT_TRUE(grid().reorderSession().isDropPrepared);
        EXPECT_EQ(entryTitles(main).front(), "Chrome");  // the store moves on a later turn
        return Qt::MoveAction;
    };
    dragCard(item.dragged);
    EXPECT_EQ(previewed, item.expected);
    EXPECT_TRUE(placeholderShown);
    // The prepared drop keeps the session from being idle until the deferred move has run, so this
    // wait also covers the move.
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, 2000));
    EXPECT_EQ(entryTitles(main), item.expected);
    EXPECT_EQ(shownTitles(), item.expected);
    // The file is compared by identifier, because application and clone entries are saved as
    // references and not under the title shown on the card.
    std::vector<Uuid> savedOrder;
    auto saved = savedState();
    for (const auto& entry : saved.workspaces.front().entries) savedOrder.push_back(entry.id);
    std::vector<Uuid> publishedOrder;
    auto shown = store->workspaces().workspace(main).value();
    for (const auto& entry : shown.entries) publishedOrder.push_back(entry.id);
    EXPECT_EQ(savedOrder, publishedOrder);
}

INSTANTIATE_TEST_SUITE_P(Drags, GridDragOnto,
                         ::testing::Values(DragCase{"FirstOntoThird", "Chrome", "Chrome Work", {"Notes", "Chrome Work", "Chrome", "Docs"}},
                                           DragCase{"LastOntoSecond", "Docs", "Notes", {"Chrome", "Docs", "Notes", "Chrome Work"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GridDrag, ADragEndingOutsideTheCardsResetsAndAStaleDropMovesNothing) {
    auto before = fileBytes(file);
    std::string draggedID = chromeEntry.id.text();
    whileDragging = [&](QDrag& drag) {
        // Entering a card first creates a preview, so the checks below show that it is undone and
        // not merely that nothing happened.
        enter(cellTitled("Chrome Work"), drag.mimeData());
        return Qt::IgnoreAction;  // dropped outside the grid, or cancelled
    };
    dragCard("Chrome");
    // Checked without a wait: a drag that ends with no drop resets the session before dragCard()
    // returns.
    EXPECT_TRUE(idle());
    EXPECT_FALSE(cellTitled("Chrome")->isPlaceholderShown());
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Chrome", "Notes", "Chrome Work", "Docs"}));

    // Later, plain text naming the entry dragged before is dropped on a card.
    auto stale = plainText(draggedID);
    // The text is a valid identifier of an entry in this workspace, but no drag is in progress, so
    // neither event may be accepted.
    EXPECT_FALSE(enter(cellTitled("Chrome Work"), stale.get()));
    EXPECT_FALSE(drop(cellTitled("Chrome Work"), stale.get()));
    // A move would run on a later turn, so the order is checked after giving one time to happen.
    QTest::qWait(20);
    EXPECT_EQ(entryTitles(main), (std::vector<std::string>{"Chrome", "Notes", "Chrome Work", "Docs"}));
    EXPECT_EQ(fileBytes(file), before);
}

TEST_F(GridDrag, ADropWhosePayloadIsNotTheDraggedEntryMovesNothing) {
    auto before = fileBytes(file);
    whileDragging = [&](QDrag& drag) {
        enter(cellTitled("Docs"), drag.mimeData());
        // Both identifiers belong to this workspace; what rules the move out is that the payload
        // names Notes while the session drags Chrome.
        auto other = plainText(notesEntry.id.text());
        drop(cellTitled("Docs"), other.get());
        // Reports a successful move on purpose: the drag's outcome alone must not move anything.
        return Qt::MoveAction;
    };
    dragCard("Chrome");
    QTest::qWait(20);
    EXPECT_TRUE(idle());
    EXPECT_EQ(fileBytes(file), before);
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Chrome", "Notes", "Chrome Work", "Docs"}));
}

TEST_F(GridDrag, ADropOnItsOwnSlotAndASecondDropOfTheSameDragMoveAtMostOnce) {
    int moves = 0;
    // Counts the store's moves, because an order alone does not tell how many moves led to it.
    QObject::connect(&store->workspaces(), &WorkspaceStore::entryMoved, [&] { ++moves; });
    whileDragging = [&](QDrag& drag) {
        drop(cellTitled("Notes"), drag.mimeData());  // not entered anywhere else yet
        return Qt::MoveAction;
    };
    dragCard("Notes");
    QTest::qWait(20);
    EXPECT_EQ(moves, 0);
    EXPECT_TRUE(idle());

    // Notes dropped on Chrome goes from index 1 to 0. Carrying out the same move again would put
    // it back at index 1, so the second drop must be ignored.
    whileDragging = [&](QDrag& drag) {
        enter(cellTitled("Chrome"), drag.mimeData());
        drop(cellTitled("Chrome"), drag.mimeData());
        drop(cellTitled("Chrome"), drag.mimeData());
        return Qt::MoveAction;
    };
    dragCard("Notes");
    ASSERT_TRUE(QTest::qWaitFor([&] { return moves > 0 && idle(); }, 2000));
    // Leaves room for a second queued move to show up before the count is checked.
    QTest::qWait(20);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(entryTitles(main), (std::vector<std::string>{"Notes", "Chrome", "Chrome Work", "Docs"}));
}

TEST_F(GridDrag, AFailedSaveLeavesTheStoredOrderAndEndsTheDrag) {
    // Set after open(), so the store has its state already and it is the move's save that fails.
    failWrites(true);
    whileDragging = [&](QDrag& drag) {
        enter(cellTitled("Docs"), drag.mimeData());
        drop(cellTitled("Docs"), drag.mimeData());
        return Qt::MoveAction;
    };
    dragCard("Chrome");
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, 2000));
    // Entering "Docs" had moved Chrome to the end on screen; after the failed save the cards must
    // return to the stored order.
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Chrome", "Notes", "Chrome Work", "Docs"}));
    EXPECT_TRUE(store->persistenceErrorMessage());
}

// The drop's move waits for the next turn; a window closed (or the application quitting)
// before that turn still saves it.
TEST_F(GridDrag, ADropJustBeforeTheScreenGoesIsStillSaved) {
    whileDragging = [&](QDrag& drag) {
        enter(cellTitled("Docs"), drag.mimeData());
        drop(cellTitled("Docs"), drag.mimeData());
        return Qt::MoveAction;
    };
    dragCard("Chrome");
    // Shows that the move is still pending here, so it is the closing of the window that has to
    // carry it out.
    EXPECT_EQ(entryTitles(main).front(), "Chrome");
    window.reset();  // no event processed in between
    // The cards are gone with the window, so from here on the store and the file are what can be
    // asked.
    const std::vector<std::string> moved{"Notes", "Chrome Work", "Docs", "Chrome"};
    EXPECT_EQ(entryTitles(main), moved);
    auto saved = savedState().workspaces.front().entries;
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved.front().id, notesEntry.id);
    EXPECT_EQ(saved.back().id, chromeEntry.id);
}

// A move, a launch state or a note changes the cards that show it, not the grid: the same
// card widgets stay, in the new order; another workspace fills them with its entries.
TEST_F(GridDrag, RowChangesKeepTheCardsAndAnotherWorkspaceFillsThem) {
    // Collects the widget pointers, so equal lists mean the same widgets in the same order, not
    // just equal contents.
    auto cards = [&] {
        std::vector<EntryCell*> shown;
        for (auto* cell : grid().cells()) shown.push_back(cell);
        return shown;
    };
    const auto before = cards();
    ASSERT_TRUE(store->workspaces().moveWorkspaceEntry(chromeEntry.id, websiteEntry.id, main));
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Notes", "Chrome Work", "Docs", "Chrome"}));
    // Chrome's card goes from index 0 to the end and the other three shift one place forward.
    EXPECT_EQ(cards(), (std::vector<EntryCell*>{before[1], before[2], before[3], before[0]}));
    ASSERT_TRUE(store->workspaces().updateEntryNote("for mail", notesEntry.id, main));
    EXPECT_EQ(cellTitled("Notes"), before[1]);
    EXPECT_EQ(cellTitled("Notes")->card().entry().note, "for mail");
    auto noteLine = cellTitled("Notes")->card().findChildren<QLabel*>();
    // findChildren also returns hidden labels, so the note has to be found on one that would be
    // visible in its window.
    EXPECT_TRUE(std::any_of(noteLine.begin(), noteLine.end(), [](QLabel* label) {
        return label->isVisibleTo(label->window()) && label->text() == "for mail";
    }));

    // Another workspace's entry is shown on one of the same widgets; the grid holds its
    // updates back only while it refills the cards, never after.
    auto other = store->workspaces().createWorkspace("Third", WorkspaceAccent::mint);
    ASSERT_TRUE(other);
    ASSERT_TRUE(store->workspaces().addClonesToWorkspace({clone.id}, other->id));
    store->workspaces().selectWorkspace(other->id);
    ASSERT_EQ(grid().cells().size(), 1);
    // The one card left must be a widget from before the switch, refilled with the clone and not
    // newly created.
    EXPECT_TRUE(std::find(before.begin(), before.end(), grid().cells().front()) != before.end());
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Chrome Work"}));
    EXPECT_TRUE(grid().updatesEnabled());
    // Going back from one entry to four must fill the cards with the first workspace's entries
    // again.
    store->workspaces().selectWorkspace(main);
    EXPECT_EQ(shownTitles(), entryTitles(main));
}

// Control with an arrow moves the entry whose card has the focus one place and saves it;
// the focus stays on that card, and at either end nothing moves.
TEST_F(GridDrag, ControlArrowsMoveTheFocusedEntryOnePlace) {
    QPushButton* launch = cellTitled("Notes")->card().launchButton();
    launch->setFocus();
    // Focus depends on the window becoming active, which the platform may report later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch->hasFocus(); }, 2000));
    QTest::keyClick(launch, Qt::Key_Left, Qt::ControlModifier);
    // Notes goes from index 1 to 0. There is no wait: unlike a drop, the key's move is in the
    // store and the file when keyClick returns.
    EXPECT_EQ(entryTitles(main), (std::vector<std::string>{"Notes", "Chrome", "Chrome Work", "Docs"}));
    EXPECT_EQ(shownTitles(), entryTitles(main));
    EXPECT_EQ(savedState().workspaces.front().entries.front().id, notesEntry.id);
    EXPECT_TRUE(launch->hasFocus());
    // Equal bytes show that the key at the first place changes nothing in the file.
    auto bytes = fileBytes(file);
    QTest::keyClick(launch, Qt::Key_Up, Qt::ControlModifier);  // already first
    EXPECT_EQ(fileBytes(file), bytes);
    // Three presses take Notes from index 0 to 3; the fourth meets the end and must leave it
    // there.
    for (int i = 0; i < 4; ++i) QTest::keyClick(launch, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(entryTitles(main), (std::vector<std::string>{"Chrome", "Chrome Work", "Docs", "Notes"}));
    EXPECT_FALSE(accessibleDescription(&cellTitled("Docs")->card()).isEmpty());
}

// An old or crafted file may repeat an entry's identifier in a workspace: the first wins.
TEST(GridEntries, ARepeatedIdentifierShowsOneCard) {
    // Uses the fixture directly, because GridDrag opens the default state in SetUp and this test
    // has to change the state first.
    DashboardFixture fixture;
    auto state = fixture.defaultState();
    auto repeated = fixture.notesEntry;
    // The state now lists five entries with Notes twice under one identifier, while four cards are
    // expected.
    state.workspaces.front().entries.push_back(repeated);
    fixture.open(state);
    auto titles = fixture.shownTitles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Notes"), 1);
    EXPECT_EQ(titles.size(), 4u);
}

}  // namespace
}  // namespace velmar::app::testing
