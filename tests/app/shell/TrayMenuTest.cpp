// The status-item menu through a real tray host: run by with-tray-host inside Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/shell/MenuBarController.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app {
namespace {

// Stands in for the main window and counts the requests to show it, so a triggered menu entry can
// be checked without a window.
struct RecordingPresenter final : MainWindowPresenting {
    int shown = 0;
    bool showMainWindow() override { return ++shown, true; }
    bool hideMainWindow() override { return false; }
};

TEST(TrayMenuTest, TheTrayHostShowsTheIconWithTheStoresMenu) {
    // The host may take the tray only after this process starts, hence the wait of up to ten
    // seconds. Everything below needs a tray, so the test stops here without one.
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
        << "no tray host answered on this display";
    testing::StoreFixture fixture;
    auto store = fixture.makeStore();
    auto presenter = std::make_shared<RecordingPresenter>();
    MenuBarController controller;
    ASSERT_TRUE(controller.hasTray());
    controller.configure(*store, presenter, nullptr);

    QSystemTrayIcon* icon = controller.trayIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_FALSE(icon->icon().isNull());
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Velmar"));
    EXPECT_TRUE(QTest::qWaitFor([icon] { return icon->geometry().isValid(); }, 5000));  // docked by the host

    ASSERT_EQ(icon->contextMenu(), controller.menu());
    QList<QAction*> actions = icon->contextMenu()->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions.front()->text(), QStringLiteral("Open Velmar"));
    // `trigger` runs the connected slots before it returns, so the count can be read at once.
    actions.front()->trigger();
    EXPECT_EQ(presenter->shown, 1);

    // A new workspace gives the tray a rebuilt menu.
    store->workspaces().createWorkspace("Evening", WorkspaceAccent::coral);
    // Menu and actions are fetched again after the change, since those read earlier may belong to
    // the menu that was replaced.
    ASSERT_EQ(icon->contextMenu(), controller.menu());
    bool listed = false;
    for (QAction* action : icon->contextMenu()->actions()) listed |= action->text() == QStringLiteral("Evening");
    EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace velmar::app

int main(int argc, char** argv) {
    // Qt picks its platform plugin while `QApplication` is constructed, so this must come first;
    // it also replaces any value inherited from the environment.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
