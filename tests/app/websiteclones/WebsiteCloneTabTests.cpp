// A website clone's tabs from the keyboard and through the accessibility interface, as a
// user without a mouse meets them, and where the window goes on the screen.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QToolButton>

#include "app/websiteclones/WebsiteCloneBrowserView.h"
#include "app/websiteclones/WebsiteCloneTabCloseButton.h"
#include "app/websiteclones/WebsiteCloneTabStrip.h"
#include "app/websiteclones/WebsiteCloneWindowPlacement.h"
#include "tests/app/websiteclones/WebsiteCloneBrowserTestSupport.h"

namespace velmar::app::testing {
namespace {

// A window with its main tab and two tabs the user opened from its links.
class WebsiteCloneTabTest : public WebsiteCloneBrowserTest {
public:
    WebsiteCloneBrowserSession* session = nullptr;
    WebsiteCloneWindowGroup* group = nullptr;

    void openThreeTabs() {
        site.page("/start", "<title>Start</title><style>a{display:block;height:40px}</style>"
                            "<a id=one target=_blank href=/one>one</a><a id=two target=_blank href=/two>two</a>");
        site.page("/one", "<title>One</title>one");
        site.page("/two", "<title>Two</title>two");
        auto profile = clone("/start");
        session = &open(profile);
        group = windows->group(profile.id);
        const auto mainTab = session->activeTabID();
        for (const char* link : {"one", "two"}) {
            session->selectTab(mainTab);
            const auto before = session->tabs().size();
            clickElement(session->activeWebView(), link);
            ASSERT_TRUE(QTest::qWaitFor([&] { return session->tabs().size() == before + 1; }, 10000)) << link;
            ASSERT_TRUE(showsPage(session->activeWebView(), QStringLiteral("/") + link));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return strip().tabText(2) == "Two"; }, 5000));
    }

    WebsiteCloneTabStrip& strip() { return *group->view().findChild<WebsiteCloneTabStrip*>("websiteCloneTabBar"); }
    QString activeTitle() {
        auto index = strip().currentIndex();
        return index < 0 ? QString() : strip().tabText(index);
    }
    // A key pressed where the user types: in the page.
    void press(int key, Qt::KeyboardModifiers modifiers) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &group->window();
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }
};

TEST_F(WebsiteCloneTabTest, CtrlTabMovesRoundTheTabsAndCtrlWClosesTheCurrentOneButNeverTheMainTab) {
    openThreeTabs();
    group->window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&group->window()));
    // The keyboard is in the page the window opened with, then in each page shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->activeWebView()->isAncestorOf(QApplication::focusWidget()); }));
    EXPECT_EQ(activeTitle(), "Two");

    press(Qt::Key_Tab, Qt::ControlModifier);  // round the end to the first
    EXPECT_EQ(activeTitle(), "Start");
    EXPECT_EQ(session->activeTabID(), session->tabs().front().id);
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);  // and back
    EXPECT_EQ(activeTitle(), "Two");
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(activeTitle(), "One");
    // The keyboard went with the page shown.
    EXPECT_TRUE(session->activeWebView()->isAncestorOf(QApplication::focusWidget()));

    press(Qt::Key_W, Qt::ControlModifier);
    ASSERT_EQ(session->tabs().size(), 2u);
    EXPECT_EQ(session->tabs().back().title, "Two");
    EXPECT_EQ(strip().count(), 2);
    EXPECT_EQ(strip().tabText(1), "Two");
    EXPECT_EQ(activeTitle(), "Start");  // the page that opened it

    press(Qt::Key_W, Qt::ControlModifier);  // the main tab stays
    EXPECT_EQ(session->tabs().size(), 2u);
    press(Qt::Key_Tab, Qt::ControlModifier);
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(session->tabs().size(), 1u);
    EXPECT_FALSE(strip().isVisible());
}

// The close button's name in each language, from the text tables.
class WebsiteCloneTabAccessibilityTest : public WebsiteCloneTabTest,
                                        public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(WebsiteCloneTabAccessibilityTest, EachTabIsAPageTabHoldingItsNamedCloseButtonWhosePressClosesIt) {
    localization = std::make_shared<Localization>(shippedLocalization({GetParam().first}));
    windows = std::make_unique<WebsiteCloneWindowCoordinator>(localization);
    openThreeTabs();
    auto* list = QAccessible::queryAccessibleInterface(&strip());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    ASSERT_GE(list->childCount(), 3);
    std::vector<QString> names;
    for (int index = 0; index < 3; ++index) {
        auto* tab = list->child(index);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->parent(), list);
        EXPECT_EQ(list->indexOfChild(tab), index);
        EXPECT_FALSE(tab->rect().isEmpty());
        names.push_back(tab->text(QAccessible::Name));
    }
    EXPECT_EQ(names, (std::vector<QString>{"Start", "One", "Two"}));
    EXPECT_EQ(list->child(0)->childCount(), 0);  // the main tab has no close button

    // Press on a tab selects it.
    list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(session->tabs()[1].id, session->activeTabID());
    EXPECT_TRUE(list->child(1)->state().selected);

    auto* tab = list->child(1);
    ASSERT_EQ(tab->childCount(), 1);
    auto* close = tab->child(0);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->role(), QAccessible::PushButton);
    EXPECT_EQ(close->text(QAccessible::Name), QString::fromUtf8(GetParam().second));
    EXPECT_EQ(close->parent(), tab);
    EXPECT_EQ(tab->indexOfChild(close), 0);
    ASSERT_NE(close->actionInterface(), nullptr);
    EXPECT_TRUE(close->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    close->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(session->tabs().size(), 2u);
    EXPECT_EQ(session->tabs().back().title, "Two");
    ASSERT_EQ(list->childCount() - int(strip().findChildren<QToolButton*>(Qt::FindDirectChildrenOnly).size()), 2);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), "Two");

    // The last one through its own close button, as a click of the mouse closes it.
    auto* button = strip().closeButton(1);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(session->tabs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Languages, WebsiteCloneTabAccessibilityTest,
                         ::testing::Values(std::pair{"en", "Close Tab"}, std::pair{"zh-Hans", "关闭标签页"}),
                         [](const auto& info) { return std::string(info.param.first[0] == 'e' ? "English" : "Chinese"); });

// Tabs opened and closed while a screen reader listens: every tab the strip announces as its
// current one has its accessible item by then (Qt announces it while it inserts and removes).
TEST(WebsiteCloneTabStripTest, AnnouncesOnlyTabsItCanName) {
    static QStringList warnings;
    warnings.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg && message.contains(QStringLiteral("accessible"))) warnings << message;
    });
    const bool wasActive = QAccessible::isActive();
    QAccessible::setActive(true);
    {
        QWidget window;
        auto* strip = new WebsiteCloneTabStrip(&window);
        window.show();
        strip->setFocus();
        strip->insertTab(0, QStringLiteral("Start"));
        strip->insertTab(1, QStringLiteral("One"));
        strip->insertTab(2, QStringLiteral("Two"));
        strip->setCurrentIndex(2);
        strip->removeTab(2);
        strip->insertTab(0, QStringLiteral("Before"));
        strip->removeTab(0);
        strip->removeTab(0);
        EXPECT_EQ(strip->count(), 1);
        ASSERT_NE(strip->item(0), nullptr);
        EXPECT_EQ(strip->item(0)->index(), 0);
        EXPECT_EQ(strip->tabText(0), QStringLiteral("One"));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(strip)->child(0)->text(QAccessible::Name), QStringLiteral("One"));
    }
    QAccessible::setActive(wasActive);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Where a shown window goes when its content changes size.
struct PlacementCase {
    const char* name;
    QRect current;
    QSize content;
    QMargins frame;
    QRect available;
    QRect expected;
};

class WebsiteCloneWindowPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(WebsiteCloneWindowPlacementTest, TheWholeWindowStaysOnTheScreenAroundItsCentreAndTop) {
    const auto& rule = GetParam();
    EXPECT_EQ(placedContent(rule.current, rule.content, rule.frame, rule.available, QSize(320, 360)), rule.expected);
}

constexpr QMargins titleBar(2, 26, 2, 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, WebsiteCloneWindowPlacementTest,
    ::testing::Values(
        PlacementCase{"Fits", {300, 200, 800, 600}, {600, 500}, titleBar, {0, 0, 1600, 1000}, {400, 200, 600, 500}},
        // Under a window manager the title bar above the content stays on the screen.
        PlacementCase{"TitleBarKeptOnTheScreen", {0, 0, 800, 600}, {800, 600}, titleBar, {0, 0, 1600, 1000},
                      {2, 26, 800, 600}},
        PlacementCase{"BelowAPanel", {300, 10, 800, 600}, {800, 600}, titleBar, {0, 32, 1600, 968},
                      {300, 58, 800, 600}},
        PlacementCase{"GrowsPastTheRightAndBottom", {1000, 500, 400, 300}, {1080, 760}, titleBar,
                      {0, 0, 1600, 1000}, {518, 238, 1080, 760}},
        PlacementCase{"LargerThanTheScreen", {100, 100, 800, 600}, {2400, 1600}, titleBar, {0, 0, 1600, 1000},
                      {2, 26, 1596, 972}},
        PlacementCase{"ScreenSmallerThanTheSmallestWindow", {0, 0, 320, 360}, {320, 360}, titleBar,
                      {0, 0, 300, 300}, {2, 26, 320, 360}},
        PlacementCase{"SecondScreen", {1700, 100, 600, 400}, {800, 600}, {}, {1600, 0, 1280, 1024},
                      {1600, 100, 800, 600}}),
    [](const auto& info) { return std::string(info.param.name); });

// A new window is sized but not placed by the application: the window manager places it. Its
// keyboard starts in the page.
TEST_F(WebsiteCloneBrowserTest, ANewWindowIsLeftForTheWindowManagerToPlaceWithTheKeyboardInThePage) {
    site.page("/start", "start");
    auto profile = clone("/start");
    auto* view = open(profile).activeWebView();
    auto& window = windows->group(profile.id)->window();
    EXPECT_FALSE(window.testAttribute(Qt::WA_Moved));
    EXPECT_EQ(window.size(), QSize(1080, 760));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* focused = QApplication::focusWidget();
    EXPECT_TRUE(focused == view || view->isAncestorOf(focused)) << (focused ? focused->metaObject()->className() : "none");
}

}  // namespace
}  // namespace velmar::app::testing
