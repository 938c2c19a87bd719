// "Add Application" of a workspace: the clone wizard's application picker over the
// applications the system offers, with names and icons. The searched row is what is added,
// however it is chosen; a folder of the user's choice stays possible.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include "app/kit/ApplicationPickerPopup.h"
#include "app/screens/dashboard/WorkspaceApplicationPicker.h"
#include "tests/app/kit/ApplicationPickerChoosing.h"
#include "tests/app/screens/dashboard/DashboardTestSupport.h"
#include "tests/app/store/CatalogDouble.h"

namespace velmar::app::testing {
namespace {

// Takes a new random identifier at every call, so two candidates for the same application share
// the bundle identifier but not the id.
InstalledApplicationCandidate installed(const std::string& name, const std::string& bundleIdentifier) {
    return {Uuid::random(), "/Applications/" + name + ".app", name, name, bundleIdentifier, "1.0", std::nullopt};
}

class WorkspaceApplicationPickerTest : public ::testing::Test, public DashboardFixture {
public:
    // Shared with the store's services, so a test can still add candidates here before it calls
    // open().
    std::shared_ptr<ScriptedCatalog> catalog = std::make_shared<ScriptedCatalog>();

    // Sets up the services without opening anything: the catalog has to be in place before open()
    // makes the store, and tests adjust their doubles in between.
    void SetUp() override {
        catalog->installed = {installed("Chromium Web Browser", "org.chromium.Chromium"),
                              installed("Geany", "org.geany.Geany"), installed("Mousepad", "org.xfce.mousepad")};
        moreServices = [this](StoreServices& services) { services.installedApplicationCatalog = catalog; };
    }

    // Opens it from the header's "Add" menu; waits for the offered applications' rows.
    ApplicationPickerPopup* openPicker() {
        auto* add = menuItem(find<QToolButton>(QStringLiteral("workspace.addEntryMenu")), QStringLiteral("workspace.addApplication"));
        if (!add) return nullptr;
        add->trigger();
        auto* picker = dashboard->applicationPicker() ? dashboard->applicationPicker()->popup() : nullptr;
        // An open popup may still have no rows. The wait ends once loading is over and the list
        // has as many rows as the catalog has candidates. A timeout is not reported here; callers
        // find it through their own checks.
        if (picker)
            (void)QTest::qWaitFor(
                [&] { return picker->isVisible() && !store->clones().isLoadingCloneSourceApplications() &&
                             picker->list()->model()->rowCount() == int(catalog->installed.size()); },
                10000);
        return picker;
    }
    // Lists the applications the store knows, not the entries of a workspace: the clone and the
    // website do not appear.
    std::vector<std::string> registeredBundles() const {
        std::vector<std::string> bundles;
        for (const auto& application : store->applications().availableApplications())
            bundles.push_back(application.bundleIdentifier);
        return bundles;
    }
};

// Runs the same test for each way of choosing a row, since all of them must lead to the same
// result.
class WorkspaceApplicationChoiceTest : public WorkspaceApplicationPickerTest,
                                       public ::testing::WithParamInterface<PickerChoice> {};

TEST_P(WorkspaceApplicationChoiceTest, TheSearchedRowIsAddedHoweverItIsChosen) {
    open();
    auto* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisible());
    const auto* rows = picker->list()->model();
    // A fatal check, so that the first row is not read from an incomplete list.
    ASSERT_EQ(rows->rowCount(), 3);
    ASSERT_EQ(rows->index(0, 0).data().toString(), QStringLiteral("Chromium Web Browser"));

    searchAndChooseTheOneRowLeft(*picker, QStringLiteral("Geany"), GetParam());
    // The new entry goes to the end of the workspace, and the application is also registered with
    // the store, as the next check shows.
    EXPECT_EQ(entryTitles(main), (std::vector<std::string>{"Chrome", "Notes", "Chrome Work", "Docs", "Geany"}));
    EXPECT_EQ(registeredBundles(), (std::vector<std::string>{"com.google.chrome", "com.example.notes", "org.geany.Geany"}));
    // The first number counts the applications added and the second those skipped: 1 and 0 here, 0
    // and 1 when the workspace already has the application.
    EXPECT_EQ(store->toastMessage(), std::optional(english("toast.application_import_result"_key, {std::int64_t(1), std::int64_t(0)})));
    EXPECT_EQ(access->choices, 0) << "no folder dialog";
}

INSTANTIATE_TEST_SUITE_P(EachWay, WorkspaceApplicationChoiceTest,
                         ::testing::Values(PickerChoice::returnInSearch, PickerChoice::returnInList, PickerChoice::click),
                         pickerChoiceName);

TEST_F(WorkspaceApplicationPickerTest, AFolderOfTheUsersChoiceIsStillOffered) {
    // What the folder dialog's double will answer; set before the button is clicked.
    access->chosen = {applicationRecord("Kept Elsewhere", "org.example.elsewhere")};
    open();
    auto* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    QPushButton* other = picker->otherChoice();
    ASSERT_TRUE(other->isVisible());
    EXPECT_EQ(other->text().toStdString(), english("workspace.add_application.other_folder"_key));
    QTest::mouseClick(other, Qt::LeftButton);
    // Choosing another folder closes the popup, and the choice is asked for exactly once.
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(access->choices, 1);
    EXPECT_EQ(entryTitles(main).back(), "Kept Elsewhere");
}

TEST_F(WorkspaceApplicationPickerTest, AnApplicationTheWorkspaceHasIsSkipped) {
    // This candidate has the bundle identifier of the fixture's Notes but a different id, so the
    // match cannot rest on the id.
    catalog->installed.push_back(installed("Notes", "com.example.notes"));
    open();
    auto* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    // Four rows: an application the workspace already has is still offered, and is skipped when
    // chosen.
    ASSERT_EQ(picker->list()->model()->rowCount(), 4);
    // Searches by bundle identifier, which must leave one row just as a name does.
    searchAndChooseTheOneRowLeft(*picker, QStringLiteral("com.example.notes"), PickerChoice::returnInSearch);
    EXPECT_EQ(entryTitles(main), (std::vector<std::string>{"Chrome", "Notes", "Chrome Work", "Docs"}));
    EXPECT_EQ(registeredBundles(), (std::vector<std::string>{"com.google.chrome", "com.example.notes"}));
    EXPECT_EQ(store->toastMessage(), std::optional(english("toast.application_import_result"_key, {std::int64_t(0), std::int64_t(1)})));
}

TEST_F(WorkspaceApplicationPickerTest, ScreenshotsInBothLanguages) {
    for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        // Starts over with a new store and window for each language, so the popup is built in that
        // language.
        open(defaultState(), language);
        auto* picker = openPicker();
        ASSERT_NE(picker, nullptr);
        QApplication::processEvents();
        const QString suffix = language == AppLanguage::english ? QStringLiteral("en") : QStringLiteral("zh-Hans");
        saveScreenshot(*picker, QStringLiteral("add-application-picker-") + suffix);
        // Lower case and incomplete, yet enough to find "Geany".
        QTest::keyClicks(picker->searchField(), QStringLiteral("gea"));
        QTest::qWait(20);  // the list lays its rows out on the next turn
        saveScreenshot(*picker, QStringLiteral("add-application-picker-searched-") + suffix);
        picker->hide();
        // The window owns the dashboard, so the pointer is cleared along with it. The window has
        // to go before the next open(), which replaces the store while the old dashboard would
        // still be using it.
        dashboard = nullptr;
        window.reset();
    }
}

}  // namespace
}  // namespace velmar::app::testing
