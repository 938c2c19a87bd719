// The new-tab menu of a website clone's window: which clones it offers and how it opens them.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <qcoro/qcorotimer.h>

#include "app/websiteclones/WebsiteCloneBrowserWindowController.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app::testing {
namespace {

// The window controller is driven here through its callbacks, with no browser behind them: the
// fixture supplies the list of clones, records which ids it is asked to open and collects the
// failure messages. Each profile gets a random id, so tests refer to clones by their position in
// the list. Opening is asynchronous, so a test has to wait until isOpening turns false before it
// judges the outcome or opens the next clone.
WebsiteCloneProfile website(std::string name, WebsiteCloneInstallationState state = WebsiteCloneInstallationState::ready) {
    WebsiteCloneProfile profile;
    profile.id = Uuid::random();
    profile.name = std::move(name);
    profile.startURLString = "https://" + profile.name + ".example.com/";
    profile.installationState = state;
    return profile;
}

class WindowControllerTest : public ::testing::Test {
public:
    // Declared before the controller, which takes its address, so it is built first and destroyed
    // last. It starts hidden.
    QWidget window;
    WebsiteCloneBrowserWindowController controller{&window, std::make_shared<Localization>(shippedLocalization())};
    // The clone at index 1 is being deleted and gets no menu item, so menu and list positions
    // differ: item 1 is clones[2] and item 2 is clones[3].
    std::vector<WebsiteCloneProfile> clones{website("mail"), website("gone", WebsiteCloneInstallationState::deleting),
                                            website("chat"), website("docs")};
    std::vector<Uuid> asked;
    std::vector<QString> shown;
    std::optional<std::string> answer;

    WindowControllerTest() {
        controller.availableClones = [this] { return clones; };
        controller.isCloneOpen = [this](const Uuid& id) { return id == clones[2].id; };
        controller.openClone = [this](Uuid id) -> QCoro::Task<std::optional<std::string>> {
            asked.push_back(id);
            // Copied before the wait, so changing the answer later does not alter a reply already
            // under way. A text is the message of a failure.
            auto reply = answer;
            // Suspending here leaves the controller in its opening state, so a test can make a
            // second request and build a menu meanwhile.
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            co_return reply;
        };
        controller.showFailure = [this](const QString& message) { shown.push_back(message); };
    }
};

TEST_F(WindowControllerTest, OffersTheReadyClonesInOrderWithTheOpenOneChecked) {
    // Without a parent the menu belongs to the test, which must delete it.
    std::unique_ptr<QMenu> menu(controller.makeExistingClonesMenu(nullptr));
    auto items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "mail");
    EXPECT_EQ(items[1]->text(), "chat");
    EXPECT_EQ(items[2]->text(), "docs");
    EXPECT_TRUE(items[1]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_EQ(items[2]->toolTip(), "https://docs.example.com/");

    clones.clear();
    menu.reset(controller.makeExistingClonesMenu(nullptr));
    // An empty list still gives one item, a disabled notice with the application's name filled in.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_FALSE(menu->actions()[0]->text().contains("{appName}"));
}

TEST_F(WindowControllerTest, AClonesNameIsReadAsWrittenNotAsAMnemonic) {
    // Left as they are, Qt would take the ampersand in "R&D" as marking a shortcut key and show
    // the pair in "Q&&A" as one.
    clones = {website("R&D"), website("Q&&A")};
    std::unique_ptr<QMenu> menu(controller.makeExistingClonesMenu(nullptr));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menu.get());
    ASSERT_NE(accessible, nullptr);
    ASSERT_EQ(accessible->childCount(), 2);
    EXPECT_EQ(accessible->child(0)->text(QAccessible::Name), "R&D");
    EXPECT_EQ(accessible->child(1)->text(QAccessible::Name), "Q&&A");
    EXPECT_TRUE(QKeySequence::mnemonic(menu->actions()[0]->text()).isEmpty());
}

TEST_F(WindowControllerTest, OpensOneAtATimeAndShowsAFailureOnlyOnAVisibleWindow) {
    controller.openExistingClone(clones[0].id);
    controller.openExistingClone(clones[3].id);  // ignored while the first opens
    std::unique_ptr<QMenu> menu(controller.makeExistingClonesMenu(nullptr));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isOpening(); }, 2000));
    // The second request was dropped, not queued: its id is missing even after the first has
    // finished.
    EXPECT_EQ(asked, std::vector{clones[0].id});
    EXPECT_TRUE(shown.empty());

    answer = "It could not be opened.";
    controller.openExistingClone(clones[3].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isOpening(); }, 2000));
    EXPECT_TRUE(shown.empty());  // the window is hidden
    window.show();
    controller.openExistingClone(clones[3].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isOpening(); }, 2000));
    // Just one message: the failure that came while the window was hidden is not shown afterwards.
    EXPECT_EQ(shown, std::vector<QString>{"It could not be opened."});
}

}  // namespace
}  // namespace velmar::app::testing
