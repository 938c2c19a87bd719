// The help link of the main window: its title in the interface language and the page it opens.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "app/shell/HelpCommand.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app {
namespace {

TEST(HelpCommandTest, OpensTheHelpPageUnderItsTitleInTheInterfaceLanguage) {
    testing::StoreFixture fixture;
    auto store = fixture.makeStore();
    store->setAppLanguage(AppLanguage::english);
    QWidget window;
    std::vector<QUrl> opened;
    HelpCommand help(*store, window, [&](const QUrl& url) { opened.push_back(url); });
    EXPECT_EQ(help.action()->text(), QStringLiteral("Velmar Help"));
    EXPECT_EQ(help.action()->shortcut(), QKeySequence(QKeySequence::HelpContents));

    store->setAppLanguage(AppLanguage::simplifiedChinese);
    EXPECT_EQ(help.action()->text(), QStringLiteral("Velmar 帮助"));

    help.action()->trigger();
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://ostry.com/velmar/help"))});
}

}  // namespace
}  // namespace velmar::app
