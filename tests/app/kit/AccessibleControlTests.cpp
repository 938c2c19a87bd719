// Controls as a screen reader walks them over the platform's bridge: it reads a count of
// children, then asks for each child by its index in later calls, while the application
// goes on between them.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"

namespace velmar::app {
namespace {

TEST(ScrollAreaAccessibilityTests, AChildAskedForByAnOldCountIsNoneOnceTheScrollBarsAreGone) {
    installAccessibleInterfaces();
    QAccessible::setActive(true);
    QWidget window;
    auto* area = new QScrollArea(&window);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    (new QVBoxLayout(&window))->addWidget(area);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(area);
    ASSERT_NE(accessible, nullptr);
    const int counted = accessible->childCount();
    ASSERT_EQ(counted, 3) << "the viewport and both scroll bars";
    // The area leaves the screen (its step is left, say): its scroll bars are no longer shown.
    window.hide();
    EXPECT_EQ(accessible->childCount(), 1);
    for (int index = 1; index < counted; ++index) EXPECT_EQ(accessible->child(index), nullptr) << index;
    QAccessibleInterface* viewport = accessible->child(0);
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->object(), area->viewport());
    EXPECT_EQ(accessible->indexOfChild(viewport), 0);
    EXPECT_EQ(accessible->child(-1), nullptr);
}

}  // namespace
}  // namespace velmar::app
