// The quit key: the status item's quit, from the main window and from the application's other
// windows, never from a dialog, titled in the interface language.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <QWidget>

#include "app/shell/QuitCommand.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app {
namespace {

TEST(QuitCommandTest, QuitsFromEveryWindowButADialogUnderTheQuitItemsTitle) {
    testing::StoreFixture fixture;
    auto store = fixture.makeStore();
    store->setAppLanguage(AppLanguage::english);
    QWidget window;
    int quits = 0;
    QuitCommand quit(*store, window, [&] { ++quits; });
    EXPECT_EQ(quit.action()->text(), QStringLiteral("Quit Velmar"));
    EXPECT_EQ(quit.action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    EXPECT_EQ(quit.action()->text(), QStringLiteral("退出 Velmar"));

    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;  // none: the main window
        int quitsAfter;
    };
    const Case cases[] = {
        {"the main window", nullptr, 1},
        {"a website clone's window", [] { return std::make_unique<QWidget>(); }, 1},
        {"a dialog", [] { return std::make_unique<QDialog>(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quits = 0;
        auto other = c.make ? c.make() : nullptr;
        QWidget& shown = other ? *other : window;
        shown.show();
        shown.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
        QTest::keyClick(&shown, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quits, c.quitsAfter);
        shown.hide();
    }
}

}  // namespace
}  // namespace velmar::app
