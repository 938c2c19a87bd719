#include <gtest/gtest.h>

#include "app/shell/MainWindow.h"
#include "app/shell/StatusItem.h"

namespace velmar::app {
namespace {

TEST(MainWindowTest, OpensAtItsDefaultSizeWithTheProductTitle) {
    MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velmar"));
    EXPECT_EQ(window.size(), QSize(1180, 760));
    EXPECT_EQ(window.objectName(), QStringLiteral("com.ostry.velma.main-window"));
}

TEST(StatusItemTest, StaysQuietlyAbsentWithoutATray) {
    // The offscreen platform has no system tray.
    StatusItem item;
    EXPECT_FALSE(item.isShown());
}

}  // namespace
}  // namespace velmar::app
