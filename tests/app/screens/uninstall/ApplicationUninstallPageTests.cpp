// The Applications page over a real store with a scripted daemon: the list's states and
// search, a row leading to the confirmation sheet with its outline, the removal ending in the
// residual-files panel, drops, the error banner and the sheet following the store's plan.
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

#include "app/screens/uninstall/ApplicationCandidateRow.h"
#include "app/screens/uninstall/ApplicationListButton.h"
#include "app/screens/uninstall/ApplicationDropOverlay.h"
#include "app/screens/uninstall/ApplicationListHeader.h"
#include "app/screens/uninstall/ApplicationUninstallErrorBanner.h"
#include "app/screens/uninstall/ResidualFilesPanel.h"
#include "tests/app/screens/StandInDialog.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "tests/app/screens/uninstall/UninstallScreenTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using Shown = ApplicationListStates::Shown;
using Kind = ApplicationUninstallItemKind;
using Model = ApplicationUninstallItemOutlineModel;

// The wizard opened from the page closes when cloning becomes unavailable.
TEST_F(UninstallPageTest, TheCloneWizardClosesWhenCloningBecomesUnavailable) {
    startStore();
    // A QPointer turns null when its dialog is deleted, so the final wait can accept a wizard that
    // was either hidden or destroyed.
    QPointer<QDialog> wizard;
    ApplicationUninstallPage::Options options;
    // Stands in for the real wizard. The assignment keeps the dialog for the test and also returns
    // it to the page, which has to know the dialog in order to close it.
    options.openCloneWizard = [&](QWidget& parent, std::optional<CloneDraft>) -> QDialog* {
        return wizard = openStandInDialog(parent);
    };
    page = std::make_unique<ApplicationUninstallPage>(*store, icons, std::move(options));
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // Checked first, so that a wizard that fails to open below cannot be blamed on cloning being
    // unavailable from the start.
    ASSERT_TRUE(store->canCloneApps());
    page->beginNewClone();
    ASSERT_TRUE(wizard && wizard->isVisible());

    // Flipping the flag tells nobody. The language change makes the store look again, and the
    // assertion after it confirms that the store has noticed before the page is judged.
    availability->available = false;
    store->setAppLanguage(AppLanguage::simplifiedChinese);  // the store asks again
    ASSERT_FALSE(store->canCloneApps());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !wizard || !wizard->isVisible(); }, 5000));
}

TEST_F(UninstallPageTest, TheListFollowsTheScanFromLoadingToLoaded) {
    // Taken before the store exists, so that the first scan cannot finish before the loading state
    // has been seen.
    auto gate = catalog->holdScans();
    store = makeStore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return validated; }, 5000));
    showPage();
    // Showing the page starts the first scan, once.
    EXPECT_EQ(page->listStates().shown(), Shown::loading);
    EXPECT_TRUE(shown(child(*page, QStringLiteral("applicationUninstall.loadingIndicator"))));
    // Hidden and shown again while the first scan is still held. If each showing started a scan,
    // the count below would be 2.
    page->hide();
    page->show();
    gate->open = true;
    // Scans finish asynchronously, so the change to the list is waited for and not read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->listStates().shown() == Shown::list; }, 10000));
    EXPECT_EQ(catalog->scans, 1);
    EXPECT_EQ(page->listStates().list().shownCount(), 2);
    EXPECT_NE(rowControl("applicationUninstall.inspect."), nullptr);
    // A later showing starts none either.
    page->hide();
    page->show();
    // Leaves a wrongly started scan time to be counted before the total is compared.
    QTest::qWait(20);
    EXPECT_EQ(catalog->scans, 1);
}

TEST_F(UninstallPageTest, AScanPastItsTimeOutShowsTheTimedOutPanelUntilItsResultArrives) {
    auto gate = catalog->holdScans();
    store = makeStore();
    // Shortened before the page starts its scan. With the gate closed, the 50 ms are certain to
    // pass and the timed-out state is reached quickly.
    uninstall().setApplicationUninstallCandidateLoadTimeout(50ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return validated; }, 5000));
    showPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->listStates().shown() == Shown::timedOut; }, 5000));
    auto* panel = child(*page, QStringLiteral("applicationUninstall.scanIncomplete"));
    EXPECT_TRUE(shown(panel));
    // A scan that runs too long offers a way to start over, unlike a search without matches.
    EXPECT_NE(panel->findChild<QPushButton*>(QStringLiteral("applicationUninstall.rescan")), nullptr);
    // The late result is not thrown away. Once the held scan ends, its list replaces the panel
    // without a click on rescan.
    gate->open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->listStates().shown() == Shown::list; }, 10000));
}

TEST_F(UninstallPageTest, NoApplicationsShowsTheEmptyPanelWhoseRescanScansAgain) {
    // Emptied before the store starts, so the very first scan finds nothing.
    catalog->installed.clear();
    startStore();
    showPage();
    ASSERT_EQ(page->listStates().shown(), Shown::empty);
    // Taken only after the first scan has ended, so it holds back just the rescan. Otherwise
    // loading could come and go between two looks at the state.
    auto gate = catalog->holdScans();
    click(child(*child(*page, QStringLiteral("applicationUninstall.empty")), QStringLiteral("applicationUninstall.rescan")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->listStates().shown() == Shown::loading; }, 2000));
    gate->open = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->listStates().shown() == Shown::empty; }, 5000));
    // One scan for showing the page and one for the button.
    EXPECT_EQ(catalog->scans, 2);
}

struct SearchCase {
    const char* name;
    const char* search;
    std::vector<std::string> listed;  // names, in order; none: the no-results panel
};

class SearchTest : public UninstallPageTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchTest, TheSearchFiltersTheList) {
    // A third candidate whose displayed name has nothing in common with its file name, so the
    // search for "jott" cannot find it by the name Notes.
    catalog->installed.push_back(installedCandidate("Notes", "com.example.jotter", "/Applications/Jotter.app"));
    startStore();
    showPage();
    QTest::keyClicks(child<QLineEdit>(*page, QStringLiteral("applicationUninstall.searchField")), QString::fromUtf8(GetParam().search));
    QApplication::processEvents();
    auto& list = page->listStates().list();
    // An empty expectation means the no-results panel. It has no rescan button, because the scan
    // did find applications and only the search hides them.
    if (GetParam().listed.empty()) {
        EXPECT_EQ(page->listStates().shown(), Shown::noResults);
        auto* panel = child(*page, QStringLiteral("applicationUninstall.noResults"));
        EXPECT_EQ(panel->findChild<QPushButton*>(QStringLiteral("applicationUninstall.rescan")), nullptr);
        return;
    }
    EXPECT_EQ(page->listStates().shown(), Shown::list);
    std::vector<std::string> names;
    // Reads the names from the model row by row, so the comparison covers their order as well as
    // which ones are listed.
    for (int row = 0; row < list.shownCount(); ++row)
        names.push_back(list.QListView::model()->index(row, 0).data().toString().toStdString());
    EXPECT_EQ(names, GetParam().listed);
    // The clear button shows for any text and brings every candidate back, without a scan.
    auto* clear = child(*page, QStringLiteral("applicationUninstall.clearSearch"));
    EXPECT_TRUE(shown(clear));
    click(clear);
    // Three are the two installed by default and the added Notes. The scan count stays at 1
    // because clearing only lifts the filter.
    EXPECT_EQ(list.shownCount(), 3);
    EXPECT_EQ(catalog->scans, 1);
}

// Each case narrows one rule. "com.example.m" fits com.example.mail but not com.example.jotter,
// two spaces count as no search and list all three, and ".app" finds nothing although the bundle
// paths end in it.
INSTANTIATE_TEST_SUITE_P(
    Searches, SearchTest,
    ::testing::Values(SearchCase{"ByName", "mai", {"Mail"}}, SearchCase{"IgnoringCase", "EDIT", {"Editor"}},
                      SearchCase{"ByBundleIdentifier", "com.example.m", {"Mail"}},
                      SearchCase{"ByBundleFileName", "jott", {"Notes"}}, SearchCase{"OnlySpaces", "  ", {"Editor", "Mail", "Notes"}},
                      SearchCase{"FileNameHasNoExtension", ".app", {}}, SearchCase{"NoMatch", "zzz", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UninstallPageTest, ARowOpensTheSheetWithTheOutlineAndTheStoreSelection) {
    // Each of the three kinds gets two items, after the application at index 0. Items 1 and 2 are
    // caches, 3 and 4 preferences, 5 and 6 group containers. The flag is the default selection, so
    // only the last pair starts unticked.
    plans[mailPath] = familyPlan({{Kind::cache, true}, {Kind::preference, true}, {Kind::groupContainer, false}}, 2);
    plans[mailPath].items[3].risk = protocol::ApplicationUninstallItemRisk::high;
    // One container without a size is enough to leave its whole group without a total.
    plans[mailPath].items[5].byteCount.reset();
    startStore();
    showPage();
    // Delays the answer, so the busy row can be seen before the sheet replaces it.
    inspectionDelays[mailPath] = 200ms;
    auto* inspect = static_cast<ApplicationListButton*>(rowControl("applicationUninstall.inspect."));
    click(inspect);
    // The row shows its progress, and every row's actions wait.
    EXPECT_TRUE(inspect->isBusy());
    EXPECT_EQ(inspect->text(), expected("application_uninstall.inspecting"));
    // Only one inspection may run at a time, so the other application's button is disabled even
    // though it was not clicked.
    EXPECT_FALSE(rowControl("applicationUninstall.inspect.", "/Applications/Editor.app")->isEnabled());
    auto* sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    // The page reports the plan it presents by identifier, and the row's progress ends once the
    // sheet is up.
    EXPECT_EQ(page->presentedApplicationUninstallPlanID(), plans[mailPath].planID);
    EXPECT_FALSE(inspect->isBusy());

    auto* outline = sheet->outline();
    ASSERT_NE(outline, nullptr);
    auto& model = outline->outlineModel();
    // Three kinds fall into two groups. Caches and preferences share the exact data, which makes
    // four rows, and the group containers make up the other two.
    ASSERT_EQ(model.groupCount(), 2);
    EXPECT_EQ(model.group(0), ApplicationUninstallItemGroup::exactData);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 4);
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 2);
    EXPECT_TRUE(outline->isExpanded(model.index(0, 0)));
    const auto& items = plans[mailPath].items;
    // Kinds, sizes, risks and the daemon's default selection.
    EXPECT_EQ(model.itemIndex(items[1].id, Model::kindColumn).data().toString(), expected("application_uninstall.item.cache"));
    EXPECT_EQ(model.itemIndex(items[1].id, Model::sizeColumn).data().toString(), QStringLiteral("3 KB"));
    EXPECT_EQ(model.itemIndex(items[3].id, Model::riskColumn).data().toString(), expected("application_uninstall.risk.high"));
    EXPECT_EQ(model.itemIndex(items[5].id, Model::sizeColumn).data().toString(), expected("application_uninstall.size.unavailable"));
    EXPECT_EQ(model.itemIndex(items[1].id).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model.itemIndex(items[5].id).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // A group's box sums up its items, so it is ticked for the four selected ones and clear for
    // the two containers.
    EXPECT_EQ(model.index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model.index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // A group without a size for each item has no total.
    EXPECT_FALSE(model.index(1, 0).data().toString().contains(QStringLiteral(" KB")));
    EXPECT_TRUE(model.index(0, 0).data().toString().endsWith(QStringLiteral(" · 50 KB"))) << model.index(0, 0).data().toString().toStdString();
}

TEST_F(UninstallPageTest, AFamilyBoxSelectsAndClearsItsItemsInTheStore) {
    // Two kinds with two items each make items 1 to 4, all selected and all in the first group.
    // Index 0 is the application itself.
    plans[mailPath] = familyPlan({{Kind::cache, true}, {Kind::log, true}}, 2);
    startStore();
    showPage();
    click(rowControl("applicationUninstall.inspect."));
    auto* sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    auto* outline = sheet->outline();
    auto& model = outline->outlineModel();
    auto family = model.index(0, 0);
    // Asks the style where it draws the check box and clicks its centre, because a click elsewhere
    // in the row need not toggle it. HasCheckIndicator must be set, or the style reserves no place
    // for the box.
    auto clickBox = [&](const QModelIndex& index) {
        QStyleOptionViewItem option;
        option.initFrom(outline);
        option.rect = outline->visualRect(index);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        auto box = outline->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, outline);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, box.center());
    };
    const auto& items = plans[mailPath].items;
    // All selected: the box clears the family.
    clickBox(family);
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(uninstall().selectedApplicationUninstallItemIDs().contains(items[i].id)) << i;
    // The application is not part of the family, so clearing the family must leave it selected.
    EXPECT_TRUE(uninstall().selectedApplicationUninstallItemIDs().contains(protocol::applicationItemID));
    EXPECT_EQ(model.itemIndex(items[2].id).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // One item back: partly selected; the box then selects the whole family.
    clickBox(model.itemIndex(items[2].id));
    // One of four items is selected, which shows as partly checked. The next click has to complete
    // the selection, not clear it.
    EXPECT_EQ(family.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    clickBox(family);
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(uninstall().selectedApplicationUninstallItemIDs().contains(items[i].id)) << i;
    // The application and the four rows ticked.
    EXPECT_EQ(sheet->selectionSummary(),
              QString::fromStdString(store->localizedText("application_uninstall.selection_summary_with_size"_key,
                                                          {5, uninstallByteCount(52'450'000, *store).toStdString()})));
}

TEST_F(UninstallPageTest, ConfirmingRemovesWithProgressAndTheResidualPanelShowsWhatStayed) {
    // With one item for each kind, index 1 is the cache and index 2 the log.
    plans[mailPath] = familyPlan({{Kind::cache, true}, {Kind::log, true}}, 1);
    const auto& items = plans[mailPath].items;
    // The daemon reports the application and the cache as removed and the log as failed, so the
    // log alone should be left for the residual panel.
    executeAnswer = protocol::ExecuteApplicationUninstallResponse{
        {{protocol::applicationItemID, Kind::application, true, std::nullopt},
         {items[1].id, Kind::cache, true, std::nullopt},
         {items[2].id, Kind::log, false, protocol::HelperFailure{protocol::HelperErrorCode::uninstallFailed, "busy"}}}};
    // The callback only records what it saw, and the check follows once the removal has ended.
    // That way the test also fails if the callback never ran.
    bool progressShown = false;
    whileExecuting = [&] {
        auto* sheet = page->confirmationSheet();
        progressShown = sheet && shown(sheet->findChild<QWidget*>(QStringLiteral("applicationUninstall.executingProgress"))) &&
                        !sheet->findChild<QPushButton*>(QStringLiteral("applicationUninstall.cancel"))->isEnabled();
        // The sheet cannot be closed while it removes.
        if (sheet) sheet->reject();
    };
    startStore();
    showPage();
    click(rowControl("applicationUninstall.inspect."));
    // Becomes null when the page deletes the sheet, which is how the test learns that the sheet
    // has closed for good.
    QPointer<ApplicationUninstallConfirmationSheet> sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    // This button only asks. Nothing is removed until the alert it opens is confirmed.
    click(child(*sheet, QStringLiteral("applicationUninstall.permanent")));
    ASSERT_NE(sheet->confirmationAlert(), nullptr);
    click(child(*sheet->confirmationAlert(), QStringLiteral("applicationUninstall.permanentConfirm")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 10000));
    EXPECT_TRUE(progressShown);
    // Exactly one request was sent, despite the attempt to close the sheet midway, and it carries
    // the permanent mode chosen above.
    ASSERT_EQ(executions.size(), 1u);
    EXPECT_EQ(executions[0].first.deletionMode, protocol::ApplicationUninstallDeletionMode::permanentlyDelete);

    auto& panel = page->residualPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(&panel); }, 5000));
    // A removal that succeeded in part is not treated as an error. What stayed is listed in the
    // panel and the banner remains hidden.
    EXPECT_FALSE(shown(&page->errorBanner()));
    auto* path = child<QLabel>(panel, QStringLiteral("applicationUninstall.residualPath.") + QString::fromStdString(items[2].id));
    EXPECT_EQ(path->text(), QString::fromStdString(items[2].path));
    // The cache was removed, so it must have no row.
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("applicationUninstall.residualPath.") + QString::fromStdString(items[1].id)),
              nullptr);
    // The button's name ends in the item's identifier, and the path handed over for revealing must
    // be that same item's.
    click(child(panel, QStringLiteral("applicationUninstall.residualReveal.") + QString::fromStdString(items[2].id)));
    ASSERT_FALSE(launch->revealed.empty());
    EXPECT_EQ(launch->revealed.back(), items[2].path);
}

struct ResidualModeCase {
    const char* name;
    std::optional<std::string> listedIdentifier;  // Mail's bundle identifier in the list now; none: not listed
    // True when the panel should offer a rescan, false when it should offer only to be dismissed.
    bool rescanMode;
};

class ResidualModeTest : public UninstallPageTest, public ::testing::WithParamInterface<ResidualModeCase> {};

TEST_P(ResidualModeTest, ThePanelRescansAListedApplicationAndIsDismissedOtherwise) {
    startStore();
    auto plan = inspectListed();
    // Puts a leftover straight into the store without running a removal. It is marked as not
    // removed and gives no failure detail.
    uninstall().setApplicationUninstallResidualResults({{plan.items[2].id, Kind::preference, false, std::nullopt}});
    // The plan is dropped before the page is made, so the panel is not competing with a sheet.
    uninstall().dismissApplicationUninstallInspection();
    auto candidates = uninstall().applicationUninstallCandidates();
    // Takes Mail out of the list and, if the case names an identifier, puts it back under that
    // one. The path stays the same, so the identifier is the only difference between the two
    // listed cases.
    std::erase_if(candidates, [](const auto& candidate) { return candidate.applicationPath == mailPath; });
    if (GetParam().listedIdentifier)
        candidates.push_back(installedCandidate("Mail", *GetParam().listedIdentifier, mailPath));
    uninstall().publishApplicationUninstallCandidates(candidates, false);
    showPage();
    auto& panel = page->residualPanel();
    ASSERT_TRUE(shown(&panel));
    EXPECT_EQ(panel.isRescanMode(), GetParam().rescanMode);
    // Rescanning inspects the application anew, which opens the sheet and hides the panel.
    // Dismissing hides it at once and must also empty the store's residual items without leaving
    // an error.
    if (GetParam().rescanMode) {
        click(child(panel, QStringLiteral("applicationUninstall.rescan")));
        EXPECT_TRUE(awaitSheet() != nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(&panel); }, 5000));
    } else {
        click(child(panel, QStringLiteral("applicationUninstall.dismissResiduals")));
        EXPECT_FALSE(shown(&panel));
        EXPECT_TRUE(uninstall().applicationUninstallResidualItems().empty());
        EXPECT_EQ(errorText(), std::nullopt);
    }
}

// The second case differs from the first only in capitals, so identifiers have to be compared
// without regard to case.
INSTANTIATE_TEST_SUITE_P(Modes, ResidualModeTest,
                         ::testing::Values(ResidualModeCase{"Listed", mailIdentifier, true},
                                           ResidualModeCase{"ListedInAnotherCase", "COM.EXAMPLE.MAIL", true},
                                           ResidualModeCase{"NotListed", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends a drag with these local files over the drop zone and, unless `leave`, drops it.
void dragFiles(QWidget& zone, const QStringList& paths, bool leave = false) {
    // The events refer to this object and do not own it. It can live on the stack because
    // sendEvent delivers each event before it returns.
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QPoint at = zone.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &enter);
    // A drag ends in either a leave or a drop, never both.
    if (leave) {
        QDragLeaveEvent left;
        QApplication::sendEvent(&zone, &left);
        return;
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &drop);
}

TEST_F(UninstallPageTest, ADroppedBundleIsInspectedAndTheOverlayShowsOnlyWhileDragging) {
    // Lies outside the applications the catalogue lists, so the sheet can only come from the drop.
    const std::string dropped = "/opt/Dropped.app";
    // Both the identifier and the plan are keyed by path, and they must agree for the dropped
    // bundle to be inspected as this application.
    selection->bundles[dropped] = "com.example.dropped";
    plans[dropped] = applicationPlan(dropped, "com.example.dropped");
    startStore();
    showPage();
    // Sent by hand and not through dragFiles, which would finish the drag before the overlay could
    // be examined.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped))});
    QDragEnterEvent enter(page->dropZone().rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page->dropZone(), &enter);
    EXPECT_TRUE(page->isApplicationDropTargeted());
    EXPECT_TRUE(shown(&page->dropOverlay()));
    // The overlay lies over the page while dragging, so it must let mouse events through to what
    // is beneath it.
    EXPECT_TRUE(page->dropOverlay().testAttribute(Qt::WA_TransparentForMouseEvents));
    QDragLeaveEvent left;
    QApplication::sendEvent(&page->dropZone(), &left);
    // The flag falls at once, while the overlay is given up to two seconds to disappear.
    EXPECT_FALSE(page->isApplicationDropTargeted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(&page->dropOverlay()); }, 2000));

    dragFiles(page->dropZone(), {QString::fromStdString(dropped)});
    EXPECT_FALSE(page->isApplicationDropTargeted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(&page->dropOverlay()); }, 2000));
    auto* sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->currentInspection().application.applicationPath, dropped);
    ASSERT_FALSE(inspections.empty());
    // A dropped bundle is inspected through the operation for applications the user picked, which
    // is separate from the one for listed applications.
    EXPECT_EQ(inspections.back().first, HelperOperation::inspectUserSelectedApplicationUninstall);
}

TEST_F(UninstallPageTest, DroppingTwoItemsOrAPlainFileShowsTheStoreMessageInTheBanner) {
    startStore();
    showPage();
    // Both paths look like applications, so the refusal is for their number alone. It comes before
    // the daemon is asked, as the empty list of inspections shows.
    dragFiles(page->dropZone(), {QStringLiteral("/opt/A.app"), QStringLiteral("/opt/B.app")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(&page->errorBanner()); }, 5000));
    EXPECT_EQ(page->errorBanner().message(), expected("application_uninstall.error.choose_one_application"));
    EXPECT_TRUE(inspections.empty());
    // The retry drops the failed target, hides the banner at once and scans again.
    click(child(page->errorBanner(), QStringLiteral("applicationUninstall.retryAfterError")));
    EXPECT_FALSE(shown(&page->errorBanner()));
    // The first scan came from showing the page, the second from the retry.
    EXPECT_TRUE(QTest::qWaitFor([&] { return catalog->scans == 2; }, 5000));

    // A single item this time, so the message must be the one about its type and not the one about
    // the number.
    dragFiles(page->dropZone(), {QStringLiteral("/opt/notes.txt")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(&page->errorBanner()); }, 5000));
    EXPECT_EQ(page->errorBanner().message(), expected("application_uninstall.error.not_an_application"));
}

TEST_F(UninstallPageTest, TheSheetFollowsAReplacedPlanAndItsDismissalDropsOnlyThatPlan) {
    startStore();
    showPage();
    plans[mailPath] = applicationPlan();
    click(rowControl("applicationUninstall.inspect."));
    QPointer<ApplicationUninstallConfirmationSheet> sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    // An error while the sheet shows goes to the sheet, not the banner.
    auto replaced = applicationPlan();
    // Stands for the store taking on a new plan while the sheet is open. The same sheet object has
    // to carry on with it, which the pointer comparison below checks.
    uninstall().setApplicationUninstallInspection(replaced, {protocol::applicationItemID});
    QApplication::processEvents();
    EXPECT_EQ(page->confirmationSheet(), sheet.data());
    EXPECT_EQ(page->presentedApplicationUninstallPlanID(), replaced.planID);
    EXPECT_EQ(sheet->currentInspection().planID, replaced.planID);
    // Cancelling clears the plan in the store as well as the one the page presents, so nothing
    // remains that could open the sheet again.
    click(child(*sheet, QStringLiteral("applicationUninstall.cancel")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
    EXPECT_EQ(uninstall().applicationUninstallInspection(), std::nullopt);
    EXPECT_EQ(page->presentedApplicationUninstallPlanID(), std::nullopt);
}

TEST_F(UninstallPageTest, APlanHeldBeforeThePageWasMadeOpensNoSheet) {
    startStore();
    plans[mailPath] = applicationPlan();
    // The plan enters the store before any page exists. Only a plan that arrives during the page's
    // life opens a sheet.
    inspectListed();
    showPage();
    // Gives a sheet opened late by mistake the chance to appear before its absence is checked.
    QTest::qWait(20);
    EXPECT_EQ(page->confirmationSheet(), nullptr);
}

TEST_F(UninstallPageTest, AnApplicationWithClonesGetsTheAlertAndIsNotInspected) {
    startStore();
    CloneProfile clone;
    clone.id = Uuid::random();
    clone.name = "Mail Work";
    // Written in capitals, unlike the listed application's identifier, so the clone is found only
    // if case is ignored.
    clone.sourceApplicationBundleIdentifier = "COM.EXAMPLE.MAIL";
    store->clones().publishClones({clone});
    showPage();
    click(rowControl("applicationUninstall.inspect."));
    // Checked straight after the click without waiting, so the alert has to take the place of the
    // inspection and not follow it.
    ASSERT_NE(page->relatedClonesAlert(), nullptr);
    EXPECT_TRUE(inspections.empty());
    EXPECT_FALSE(static_cast<ApplicationListButton*>(rowControl("applicationUninstall.inspect."))->isBusy());
    click(child(*page->relatedClonesAlert(), QStringLiteral("applicationUninstall.clonesRetainedAlert.confirm")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->relatedClonesAlert() == nullptr; }, 2000));
    // Confirming only closes the alert. The pause would expose an inspection that started after
    // it.
    QTest::qWait(20);
    EXPECT_TRUE(inspections.empty());
    EXPECT_EQ(page->confirmationSheet(), nullptr);
}

TEST_F(UninstallPageTest, RowsShowTheSizeRule) {
    // Two to the power of 63 is 9,223,372,036,854,775,808 bytes, one more than a signed 64-bit
    // number can hold. The expected 9.22 EB therefore needs unsigned handling and decimal units.
    catalog->sizes[mailPath] = std::uint64_t(1) << 63;
    startStore();
    showPage();
    // Sizes are calculated after the list has appeared, so a loaded list does not yet mean that
    // the sizes are known.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !uninstall().isCalculatingApplicationUninstallCandidateSizes(); }, 5000));
    QApplication::processEvents();
    auto* mail = page->listStates().list().row(listed(mailPath).id);
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(ApplicationCandidateRow::sizeText(listed(mailPath), *store), QStringLiteral("9.22 EB"));
    // Editor is given no size in this test and must show the text for an unknown size, not zero.
    EXPECT_EQ(ApplicationCandidateRow::sizeText(listed("/Applications/Editor.app"), *store),
              expected("application_uninstall.size.candidate_unknown"));
    // Per-item identifiers end in the candidate's upper-case id.
    EXPECT_EQ(mail->objectName(), QStringLiteral("applicationUninstall.candidate.") + QString::fromStdString(listed(mailPath).id.text()));
}

}  // namespace
}  // namespace velmar::app::testing
