// The main window as a screen reader meets it, in both interface languages: the sections
// named by their titles and opened by their accessible action, with every control of each
// named, the daemon card named by its own text, and the whole tree read again and again
// while the window changes under it.
#include <gtest/gtest.h>

#include <QTimer>

#include "app/model/Localization.h"
#include "app/shell/AppShellView.h"
#include "app/shell/ApplicationScreens.h"
#include "app/shell/MainWindow.h"
#include "app/shell/SidebarView.h"
#include "tests/app/screens/AccessibleTree.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace velmar::app {
namespace {

using namespace testing;

// Each test below runs once per language. `application` is declared after `fixture` and so is
// destroyed first: it is built with a pointer to the fixture's settings and a callback that
// captures the fixture.
class ShellAccessibilityTest : public ::testing::TestWithParam<AppLanguage> {
public:
    ShellFixture fixture;
    std::unique_ptr<VelmarApplication> application;

    void SetUp() override {
        activateAccessibility();
        // Has to come before `makeApplication`, which copies the factory into the options; left
        // unset, the shell would get empty pages with no controls to check.
        fixture.screens = makeApplicationScreens();
        application = fixture.makeApplication();
        application->store().setAppLanguage(GetParam());
        application->launch();
        QApplication::processEvents();
    }
    // Looks the text up in the store's current language, so an expected name follows the language
    // under test and no test spells out translations.
    QString text(TextKey key, const TextArguments& arguments = {}) const {
        return QString::fromStdString(application->store().localizedText(key, arguments));
    }
};

TEST_P(ShellAccessibilityTest, SectionsAreTabsNamedByTheirTitlesThatOpenTheirSection) {
    auto& window = application->mainWindow();
    const std::vector<std::pair<SidebarSection, TextKey>> sections{
        {SidebarSection::clones, "nav.clones"_key},
        {SidebarSection::applicationUninstall, "common.applications"_key},
        {SidebarSection::settings, "common.settings"_key},
        {SidebarSection::workspaces, "common.workspaces"_key}};
    // Each tab is looked up again by its title, then opened through its accessible action; the
    // store's selected section shows that the action took effect. Workspaces comes last, so
    // opening it is a real change away from settings.
    for (const auto& [section, title] : sections) {
        auto* tab = accessible(window, text(title), QAccessible::PageTab);
        ASSERT_NE(tab, nullptr);
        perform(tab, QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(application->store().selectedSection(), section) << text(title).toStdString();
        EXPECT_TRUE(tab->state().checked);
        EXPECT_TRUE(tab->state().selected);
        press(tab);  // pressing the open one keeps it open
        EXPECT_EQ(application->store().selectedSection(), section);
        // Every control of the section's screen is named from the tables.
        expectNamedControls(readTree(window));
    }
}

TEST_P(ShellAccessibilityTest, TheDaemonCardIsNamedByItsOwnTextAndOpensTheInstallation) {
    const QString name = QString::fromStdString(application->store().applicationDisplayName());
    const QString action = QString::fromStdString(application->store().helper().helperPromptActionTitle());
    // The card is found by its whole name, the localized sentence filled with the application's
    // name and the prompt's action title. Any other wording gives null here.
    auto* card = accessible(application->mainWindow(), text("sidebar.helper_accessibility"_key, {name.toStdString(), action.toStdString()}),
                            QAccessible::PushButton);
    ASSERT_NE(card, nullptr);
    if (GetParam() == AppLanguage::simplifiedChinese) {
        EXPECT_TRUE(card->text(QAccessible::Name).contains(QChar(0xFF0C))) << "the Chinese text's own comma";
    }
    EXPECT_EQ(card->text(QAccessible::Description), text("helper.not_installed"_key));
    press(card);
    EXPECT_TRUE(application->store().helper().isShowingInstallationPrompt());
}

TEST_P(ShellAccessibilityTest, ReadingTheWholeWindowWhileItChangesUnderneath) {
    BridgeReader bridge;
    QTimer reader;
    int reads = 0;
    // A zero-interval timer fires whenever the event loop runs, so the reads happen inside the
    // `qWait` calls below, between one change and the next.
    QObject::connect(&reader, &QTimer::timeout, [&] {
        auto elements = readApplication();
        ++reads;
        // Touches every name that was read; nothing is compared here, because the content changes
        // from read to read.
        for (const auto& element : elements) (void)element.name.size();
    });
    reader.start(0);
    auto& store = application->store();
    // Each round makes six changes, four sections, a workspace and a language, each followed by a
    // wait: 48 chances to read over eight rounds.
    for (int round = 0; round < 8; ++round) {
        for (auto section : {SidebarSection::clones, SidebarSection::applicationUninstall, SidebarSection::settings,
                             SidebarSection::workspaces}) {
            store.setSelectedSection(section);
            QTest::qWait(1);
        }
        // New workspaces remake the dashboard's tabs; the language relabels everything.
        store.workspaces().createWorkspace("Round " + std::to_string(round), WorkspaceAccent::mint);
        QTest::qWait(1);
        // Even rounds switch to Chinese and odd ones to English, so round 7 leaves the window in
        // English whichever language the test started in.
        store.setAppLanguage(round % 2 ? AppLanguage::english : AppLanguage::simplifiedChinese);
        QTest::qWait(1);
    }
    reader.stop();
    // Guards against a pass in which the timer hardly ran: more than eight reads is over one a
    // round on average.
    EXPECT_GT(reads, 8);
    expectNamedControls(readTree(application->mainWindow()));
}

INSTANTIATE_TEST_SUITE_P(Languages, ShellAccessibilityTest,
                         ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return std::string(info.param == AppLanguage::english ? "English" : "Chinese"); });

}  // namespace
}  // namespace velmar::app
