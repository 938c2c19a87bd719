// The confirmation sheet and the Full Disk Access guide over a real store: when the removal
// may be asked for, the summary, the expiry, the notices, and the guide following the
// store's feedback.
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include "app/model/CountText.h"
#include "app/screens/uninstall/ApplicationUninstallAuthorizationGuide.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "tests/app/screens/uninstall/UninstallScreenTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ApplicationUninstallItemKind;
using SizeState = protocol::ApplicationUninstallItemSizeState;
using Feedback = ApplicationUninstallAuthorizationFeedback;

// Reveals as told; the settings open as told.
struct ScriptedGuide final : ApplicationUninstallPrivacyAccessGuiding {
    // What revealCleanupComponent answers. Set to false, the guide's reveal button leaves
    // componentUnavailable in the store; back at true, the next press clears it.
    bool componentFound = true;
    // What openPrivacySettings answers; false makes the guide's settings button leave
    // settingsUnavailable in the store.
    bool settingsOpen = true;
    bool openPrivacySettings() override { return settingsOpen; }
    bool revealCleanupComponent() override { return componentFound; }
};

// Holds a store, a settable clock and at most one sheet. A test publishes a plan through open(),
// then changes the clock, the plans or the service's answers and looks at what the sheet shows. A
// change of the clock alone is followed by sheet->tick() before the sheet is checked.
class ConfirmationSheetTest : public UninstallPageTest {
public:
    // Shared with the store's services, so a test can change the answers after the store has
    // started.
    std::shared_ptr<ScriptedGuide> guide = std::make_shared<ScriptedGuide>();
    // The sheet's clock in seconds, read through the lambda given to the sheet. It starts well
    // before 2.0e9, the moment from which the enabling cases expect the default plan to count as
    // expired.
    double now = 1.0e9;
    std::unique_ptr<ApplicationUninstallConfirmationSheet> sheet;

    void extraServices(StoreServices& services) override { services.applicationUninstallPrivacyAccessGuide = guide; }
    void TearDown() override {
        // The sheet was built over the store and the icons by reference, so it has to go before
        // the base class tears down.
        sheet.reset();
        UninstallPageTest::TearDown();
    }
    // The sheet over Mail's plan as the store published it.
    void open(protocol::InspectApplicationUninstallResponse plan) {
        // What a later inspection of the same path finds. Tests that quit the application or check
        // again replace this entry before they click.
        plans[mailPath] = plan;
        // One store serves the whole test, so open() may be called again in a loop: each call
        // publishes its plan to that store and replaces the sheet.
        if (!store) startStore();
        ApplicationUninstallSelection selection;
        for (const auto& item : plan.items)
            if (item.isSelectedByDefault) selection.insert(item.id);
        // Published before the sheet is made, because the sheet is built from the inspection the
        // store holds and not from the local plan.
        uninstall().setApplicationUninstallInspection(plan, selection);
        // The clock lambda captures the fixture and reads its time at each call, so setting now
        // moves the sheet's clock without building it anew.
        sheet = std::make_unique<ApplicationUninstallConfirmationSheet>(*store, *icons, *uninstall().applicationUninstallInspection(),
                                                                         nullptr, [this] { return Timestamp{now}; });
        sheet->show();
    }
    QPushButton* permanent() const { return child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.permanent")); }
    // The plan the store inspects once the application has quit: a new one, with nothing running.
    static protocol::InspectApplicationUninstallResponse planOnceQuit(protocol::InspectApplicationUninstallResponse plan) {
        // A fresh identifier lets the tests tell which of the two plans the sheet shows and which
        // one a removal was asked with. Items and expiry stay those of the plan passed in.
        plan.planID = Uuid::random();
        plan.isApplicationRunning = false;
        return plan;
    }
};

// One state of the permanent button. The shape edits the plan before the sheet opens, and then
// acts on the fixture once the sheet is up; either may be left empty.
struct EnablingCase {
    const char* name;
    std::function<void(protocol::InspectApplicationUninstallResponse&)> shape;
    std::function<void(ConfirmationSheetTest&)> then;
    bool enabled;
};

class EnablingTest : public ConfirmationSheetTest, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(EnablingTest, ThePermanentButtonWaitsForAReadyPlan) {
    auto plan = applicationPlan();
    // Calling an empty std::function throws, so cases that leave the plan as it is must be passed
    // over here.
    if (GetParam().shape) GetParam().shape(plan);
    open(plan);
    if (GetParam().then) GetParam().then(*this);
    // Moving the clock tells the sheet nothing by itself; the tick makes it compare the time with
    // the plan's expiry.
    sheet->tick();
    EXPECT_EQ(permanent()->isEnabled(), GetParam().enabled);
}

// In the default plan item 0 is the application, item 1 is selected by default and item 2 is not.
// Missing disk access therefore blocks the removal on item 1 but not on item 2. The expiry bound
// is inclusive: at exactly 2.0e9 the button is already off, as it is one second later.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnablingTest,
    ::testing::Values(
        EnablingCase{"ReadyPlan", {}, {}, true},
        EnablingCase{"NoApplicationItem", [](auto& plan) { plan.items.erase(plan.items.begin()); }, {}, false},
        EnablingCase{"UnselectedItemNeedsDiskAccess",
                     [](auto& plan) { plan.items[2].sizeState = SizeState::diskAccessRequired; }, {}, true},
        EnablingCase{"SelectedItemNeedsDiskAccess",
                     [](auto& plan) { plan.items[1].sizeState = SizeState::diskAccessRequired; }, {}, false},
        EnablingCase{"AtTheSecondOfExpiry", {}, [](ConfirmationSheetTest& test) { test.now = 2.0e9; }, false},
        EnablingCase{"PastExpiry", {}, [](ConfirmationSheetTest& test) { test.now = 2.0e9 + 1; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfirmationSheetTest, AnExpiredPlanShowsTheLabelAndANewPlanEnablesTheButtonAgain) {
    open(applicationPlan());
    now = 2.0e9;
    sheet->tick();
    EXPECT_TRUE(shown(child(*sheet, QStringLiteral("applicationUninstall.planExpired"))));
    EXPECT_FALSE(permanent()->isEnabled());
    auto later = applicationPlan();
    // The clock stays at 2.0e9, so only the later expiry can make this plan valid again.
    later.expiresAt = Timestamp{3.0e9};
    // The new plan goes in through the store while the sheet stays open, so the sheet has to take
    // it up without being rebuilt.
    uninstall().setApplicationUninstallInspection(later, {protocol::applicationItemID});
    sheet->tick();
    EXPECT_FALSE(shown(child(*sheet, QStringLiteral("applicationUninstall.planExpired"))));
    EXPECT_TRUE(permanent()->isEnabled());
}

// The summary counts what the removal takes: the application always, with its size, selected or
// not, and each item ticked; a counted item without a size leaves the count alone.
struct SummaryCase {
    const char* name;
    // Runs after the application's size has been set, so a case can still take that size away.
    std::function<void(protocol::InspectApplicationUninstallResponse&)> shape;
    // The items selected besides the default ones' (by their place in the plan), and those not.
    std::vector<std::size_t> select, deselect;
    // The application counts as one even when it is not ticked, so this never falls below 1 in the
    // cases below.
    std::int64_t count;
    std::optional<std::uint64_t> bytes;  // none: the count alone
};

// GoogleTest finds this overload by the argument's type and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }

class SummaryTest : public ConfirmationSheetTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryTest, CountsTheApplicationAndTheItemsTicked) {
    const auto& c = GetParam();
    auto plan = applicationPlan();
    // Far larger than the other items, which add 100 bytes each, so the total shows which parts
    // were summed: 52'000'100 is the application and one item.
    plan.items[0].byteCount = 52'000'000;
    if (c.shape) c.shape(plan);
    plans[mailPath] = plan;
    startStore();
    ApplicationUninstallSelection selection;
    // Starts from the default selection, takes out the places in deselect and adds those in
    // select. A place in both lists ends up selected.
    for (std::size_t index = 0; index < plan.items.size(); ++index)
        if ((plan.items[index].isSelectedByDefault && std::ranges::find(c.deselect, index) == c.deselect.end()) ||
            std::ranges::find(c.select, index) != c.select.end())
            selection.insert(plan.items[index].id);
    uninstall().setApplicationUninstallInspection(plan, selection);
    // Built here and not through open(), which would select the default items only.
    sheet = std::make_unique<ApplicationUninstallConfirmationSheet>(*store, *icons, plan, nullptr, [this] { return Timestamp{now}; });
    // The languages are switched on the same sheet, so the label has to be written again in each,
    // with its count and size.
    for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        store->setAppLanguage(language);
        // Worked out after the language is set, because the choice between the singular and the
        // general key and the wording of the byte count both depend on it.
        const auto expected =
            c.bytes ? store->localizedText(countTextKey({"application_uninstall.selection_summary_with_size.one"_key,
                                                         "application_uninstall.selection_summary_with_size"_key},
                                                        c.count, store->resolvedAppLanguage()),
                                           {c.count, uninstallByteCount(*c.bytes, *store).toStdString()})
                    : store->localizedText(countTextKey({"application_uninstall.selection_summary.one"_key,
                                                         "application_uninstall.selection_summary"_key},
                                                        c.count, store->resolvedAppLanguage()),
                                           {c.count});
        EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("applicationUninstall.selectionSummary"))->text().toStdString(), expected);
    }
}

// Unticking the application changes nothing: the count stays 2 and the size 52'000'100. Item 1
// without a size still counts, giving 2 with no total, since a partial sum would mislead. Item 2
// without a size is not ticked, so the total of the other two stands.
INSTANTIATE_TEST_SUITE_P(
    Selections, SummaryTest,
    ::testing::Values(
        SummaryCase{"TheApplicationAndItsSelectedItem", {}, {}, {}, 2, 52'000'100},
        SummaryCase{"TheApplicationNotSelected", {}, {}, {0}, 2, 52'000'100},
        SummaryCase{"NothingButTheApplication", [](auto& plan) { plan.items.resize(1); }, {}, {}, 1, 52'000'000},
        SummaryCase{"TheApplicationAloneNotSelected", [](auto& plan) { plan.items.resize(1); }, {}, {0}, 1, 52'000'000},
        SummaryCase{"EveryItem", {}, {2}, {}, 3, 52'000'200},
        SummaryCase{"AnItemWithoutASize", [](auto& plan) { plan.items[1].byteCount.reset(); }, {}, {}, 2, std::nullopt},
        SummaryCase{"TheApplicationWithoutASize", [](auto& plan) { plan.items[0].byteCount.reset(); }, {}, {1}, 1,
                    std::nullopt},
        SummaryCase{"AnUnselectedItemWithoutASize", [](auto& plan) { plan.items[2].byteCount.reset(); }, {}, {}, 2,
                    52'000'100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfirmationSheetTest, WithEveryNoticeShownTheListKeepsItsHeightAndTheBodyScrolls) {
    // This identifier brings up the developer tool note, so that together with the running and
    // disk access notices the body has more to hold than fits.
    auto plan = applicationPlan(mailPath, "com.apple.dt.Xcode");
    plan.isApplicationRunning = true;
    plan.items[2].sizeState = SizeState::diskAccessRequired;
    open(plan);
    for (const char* notice : {"applicationUninstall.running", "applicationUninstall.xcodeData",
                               "applicationUninstall.diskAccessNotice"})
        ASSERT_TRUE(shown(child(*sheet, QString::fromLatin1(notice)))) << notice;
    // Lets the pending layout work run; before it, the heights read below may not be the final
    // ones.
    QApplication::processEvents();
    ASSERT_NE(sheet->outline(), nullptr);
    EXPECT_GE(sheet->outline()->height(), ApplicationUninstallConfirmationSheet::outlineMinimumHeight);
    auto* scroll = child<QScrollArea>(*sheet, QStringLiteral("applicationUninstall.confirmation.scroll"));
    // A maximum above zero means the content is taller than the viewport, so the body scrolls
    // instead of squeezing the list.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // The end of the list can be brought into view.
    scroll->ensureWidgetVisible(sheet->outline(), 0, 0);
    QApplication::processEvents();
    // The list's rectangle in the viewport's coordinates, taken after the scroll; its own geometry
    // is relative to its parent and would not tell whether its end is in view.
    QRect outlineInViewport(sheet->outline()->mapTo(scroll->viewport(), QPoint(0, 0)), sheet->outline()->size());
    EXPECT_LE(outlineInViewport.bottom(), scroll->viewport()->height());
}

TEST_F(ConfirmationSheetTest, TheSizeColumnShowsEveryStateWholeInEitherLanguage) {
    auto plan = applicationPlan();
    plan.items[2].sizeState = SizeState::diskAccessRequired;
    open(plan);
    auto* outline = sheet->outline();
    ASSERT_NE(outline, nullptr);
    for (AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        store->setAppLanguage(language);
        QApplication::processEvents();
        // Looked up again for each language, as a plain model index is not meant to be kept across
        // changes of the model.
        QModelIndex size = outline->outlineModel().itemIndex(plan.items[2].id, ApplicationUninstallItemOutlineModel::sizeColumn);
        ASSERT_TRUE(size.isValid());
        EXPECT_EQ(size.data().toString().toStdString(), store->localizedText("application_uninstall.size.disk_access_required"_key));
        // What the cell needs to show its text whole, by the view's own measure.
        EXPECT_GE(outline->columnWidth(ApplicationUninstallItemOutlineModel::sizeColumn), outline->sizeHintForIndex(size).width())
            << size.data().toString().toStdString();
    }
}

// Names, versions and paths read from disk are shown as written, markup and all.
TEST_F(ConfirmationSheetTest, NamesAndPathsFromDiskAreNeverReadAsMarkup) {
    // Both strings carry markup with a comment in it. The version's comment is never closed, so
    // read as HTML it would swallow whatever follows.
    auto plan = applicationPlan();
    plan.application.version = "<b>16</b><!--";
    plan.items[1].path = "/home/ann/Library/Caches/<i>x</i><!-- hidden -->/rest";
    open(plan);
    auto* version = child<QLabel>(*sheet, QStringLiteral("applicationUninstall.confirmation.version"));
    EXPECT_TRUE(version->text().contains(QStringLiteral("<b>16</b><!--")));
    // A QLabel left at its default format guesses whether its text is rich, so every label has to
    // be set to plain text, not only those showing names from disk today.
    for (auto* label : sheet->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString() << ": "
                                                      << label->text().toStdString();
    // The path's tooltip too.
    auto* outlineModel = sheet->outline()->model();
    // Without this the test would pass unnoticed if no row carried the path in its tooltip.
    bool found = false;
    // The model has two levels: groups at the top, and the items as children of each group.
    for (int group = 0; group < outlineModel->rowCount(); ++group) {
        auto parent = outlineModel->index(group, 0);
        for (int row = 0; row < outlineModel->rowCount(parent); ++row) {
            auto tip = outlineModel->index(row, 0, parent).data(Qt::ToolTipRole).toString();
            if (!tip.contains(QStringLiteral("rest"))) continue;
            found = true;
            QTextDocument shown;
            // Qt renders a tooltip that looks like markup as rich text, so the path must be
            // escaped in it. Reading the tip as HTML and asking for its plain text has to give
            // back the literal tags; unescaped, the tags and the comment would be gone.
            shown.setHtml(tip);
            EXPECT_TRUE(shown.toPlainText().contains(QStringLiteral("<i>x</i><!-- hidden -->/rest")))
                << tip.toStdString();
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(ConfirmationSheetTest, APlanOfOnlyTheApplicationShowsTheNoDataBox) {
    auto plan = applicationPlan();
    // Keeps item 0, the application. With no other item the sheet makes no list at all, so
    // outline() is null and callers must check it.
    plan.items.resize(1);
    open(plan);
    EXPECT_EQ(sheet->outline(), nullptr);
    EXPECT_TRUE(shown(child(*sheet, QStringLiteral("applicationUninstall.noData"))));
}

TEST_F(ConfirmationSheetTest, NoticesFollowThePlanAndTheStore) {
    auto plan = applicationPlan();
    plan.isApplicationRunning = true;
    plan.items[2].sizeState = SizeState::diskAccessRequired;
    open(plan);
    EXPECT_TRUE(shown(child(*sheet, QStringLiteral("applicationUninstall.running"))));
    EXPECT_TRUE(shown(child(*sheet, QStringLiteral("applicationUninstall.diskAccessNotice"))));
    EXPECT_FALSE(shown(child(*sheet, QStringLiteral("applicationUninstall.xcodeData"))));
    EXPECT_FALSE(shown(child(*sheet, QStringLiteral("applicationUninstall.error"))));
    // Quitting: the store inspects again, and the new plan no longer runs.
    auto quit = planOnceQuit(plan);
    // Set before the click, because the inspection that follows the quit reads this entry.
    plans[mailPath] = quit;
    click(child(*sheet, QStringLiteral("applicationUninstall.quitApplication")));
    // The notice is looked up on each poll, so no pointer is held to a widget the sheet may have
    // dropped while taking up the new plan.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(sheet->findChild<QWidget*>(QStringLiteral("applicationUninstall.running"))); }, 5000));
    EXPECT_EQ(sheet->currentInspection().planID, quit.planID);
}

// One running notice: the application's, whose button quits it, rather than also the note that
// a program may be it; that note alone where nothing it can tell runs.
TEST_F(ConfirmationSheetTest, OneRunningNoticeAtATime) {
    // When both flags are set the running notice wins and the other stays hidden; the possible one
    // appears only when it is the sole flag.
    struct Case {
        bool running, possiblyRunning;
        bool runningShown, possiblyShown;
    } cases[] = {{true, true, true, false}, {false, true, false, true}, {true, false, true, false}, {false, false, false, false}};
    for (const auto& c : cases) {
        auto plan = applicationPlan();
        plan.isApplicationRunning = c.running;
        plan.isApplicationPossiblyRunning = c.possiblyRunning;
        open(plan);
        EXPECT_EQ(shown(child(*sheet, QStringLiteral("applicationUninstall.running"))), c.runningShown)
            << c.running << c.possiblyRunning;
        EXPECT_EQ(shown(child(*sheet, QStringLiteral("applicationUninstall.possiblyRunning"))), c.possiblyShown)
            << c.running << c.possiblyRunning;
    }
}

// "Quit and Uninstall" quits the application, then goes on to the removal's last confirmation
// over the plan the quit left; confirmed there, the removal runs.
TEST_F(ConfirmationSheetTest, QuitAndUninstallGoesOnToTheRemoval) {
    auto plan = applicationPlan();
    plan.isApplicationRunning = true;
    open(plan);
    auto quit = planOnceQuit(plan);
    plans[mailPath] = quit;
    click(child(*sheet, QStringLiteral("applicationUninstall.quitApplication")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->confirmationAlert() != nullptr; }, 5000));
    // The quit is asked for once, with the plan the sheet was opened on.
    EXPECT_EQ(quitPlans, std::vector<Uuid>{plan.planID});
    // Quitting leads only to the alert; nothing is removed before its confirm button is pressed.
    EXPECT_TRUE(executions.empty());
    click(child<QPushButton>(*sheet->confirmationAlert(), QStringLiteral("applicationUninstall.permanentConfirm")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !executions.empty(); }, 5000));
    // The removal must carry the plan inspected after the quit. The first plan still says that the
    // application is running.
    EXPECT_EQ(executions.front().first.planID, quit.planID);
}

// Where the quit fails, or something stands in the removal's way once it has quit, the sheet says
// why and asks nothing.
TEST_F(ConfirmationSheetTest, QuitAndUninstallSaysWhatStandsInTheRemovalsWay) {
    struct Case {
        const char* name;
        // Runs before the click and can change either the answer to the quit or the plan found
        // after it.
        std::function<void(ConfirmationSheetTest&, protocol::InspectApplicationUninstallResponse&)> after;
        const char* error;
    } cases[] = {
        {"TheQuitFails",
         [](ConfirmationSheetTest& test, auto&) {
             // The sheet shows its own text for a failed quit, not the helper's message.
             test.quitAnswer = unexpected(HelperClientError(protocol::HelperFailure{protocol::HelperErrorCode::uninstallFailed, "busy"}));
         },
         "application_uninstall.error.quit_timeout"},
        {"ASelectedItemNeedsDiskAccess", [](ConfirmationSheetTest&, auto& quit) { quit.items[1].sizeState = SizeState::diskAccessRequired; },
         "application_uninstall.error.disk_access_required"},
    };
    for (const auto& c : cases) {
        auto plan = applicationPlan();
        plan.isApplicationRunning = true;
        open(plan);
        auto quit = planOnceQuit(plan);
        c.after(*this, quit);
        plans[mailPath] = quit;
        click(child(*sheet, QStringLiteral("applicationUninstall.quitApplication")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return errorText() == text(c.error); }, 5000)) << c.name << ": " << errorText().value_or("");
        // Gives an alert that was still queued the chance to appear, so that finding none means
        // something.
        QApplication::processEvents();
        EXPECT_EQ(sheet->confirmationAlert(), nullptr) << c.name;
        EXPECT_TRUE(shown(child(*sheet, QStringLiteral("applicationUninstall.error")))) << c.name;
        // The answer outlives the pass of the loop; unless it is put back, the next case would
        // fail at the quit and never reach its own obstacle.
        quitAnswer = protocol::TerminateApplicationUninstallResponse{};
    }
    EXPECT_TRUE(executions.empty());
}

// An out-of-date plan is inspected again from the footer, whose button fits in it.
TEST_F(ConfirmationSheetTest, AnOutOfDatePlanIsCheckedAgainFromTheFooter) {
    open(applicationPlan());
    now = 2.0e9;
    sheet->tick();
    auto* checkAgain = child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.checkAgain"));
    ASSERT_TRUE(shown(checkAgain));
    for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        store->setAppLanguage(language);
        QApplication::processEvents();
        EXPECT_EQ(checkAgain->text().toStdString(), text("application_uninstall.plan_expired.check_again"));
        // The button's rectangle in the sheet's coordinates. QRect's bottom is top plus height
        // minus one, so in a sheet 600 pixels high the button's last row may be at 596 at most.
        const QRect inSheet(checkAgain->mapTo(sheet.get(), QPoint(0, 0)), checkAgain->size());
        EXPECT_LE(inSheet.bottom(), sheet->height() - 4) << "the button runs past the footer";
        saveScreenshot(*sheet, QStringLiteral("confirmation-out-of-date") +
                                   (language == AppLanguage::english ? QStringLiteral("-en.png") : QStringLiteral("-zh-Hans.png")));
    }
    EXPECT_FALSE(permanent()->isEnabled());
    auto later = applicationPlan();
    later.expiresAt = Timestamp{3.0e9};
    // The store must find the renewed plan when the button asks for an inspection, so it is put in
    // place before the click.
    plans[mailPath] = later;
    click(checkAgain);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->currentInspection().planID == later.planID; }, 5000));
    sheet->tick();
    EXPECT_FALSE(shown(child(*sheet, QStringLiteral("applicationUninstall.planExpired"))));
    EXPECT_TRUE(permanent()->isEnabled());
}

// An item its name alone does not make the program's says why, in its risk and on its row.
TEST_F(ConfirmationSheetTest, AnItemOfAnotherSpellingOrTheProductsNameSaysSo) {
    using Match = protocol::ApplicationUninstallItemNameMatch;
    auto plan = applicationPlan();
    plan.items[2].path = "/home/ann/.config/Mail";
    plan.items[2].nameMatch = Match::otherSpelling;
    // Not selected by default, and added after the default items so that the places used for the
    // others stay the same.
    auto product = planItem(Uuid::random().text(), Kind::preference, "/home/ann/.config/MailSuite", false);
    product.nameMatch = Match::productName;
    plan.items.push_back(product);
    open(plan);
    auto* outline = sheet->outline();
    ASSERT_NE(outline, nullptr);
    const auto& model = outline->outlineModel();
    for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        store->setAppLanguage(language);
        // This note takes a name as its argument and is looked for in the row's visible text; the
        // product name's note is looked for in the accessible description.
        const auto spelling = QString::fromStdString(store->localizedText("application_uninstall.item.other_spelling"_key, {"Mail"}));
        EXPECT_TRUE(model.itemIndex(plan.items[2].id).data().toString().contains(spelling));
        EXPECT_EQ(model.itemIndex(plan.items[2].id, ApplicationUninstallItemOutlineModel::riskColumn).data().toString().toStdString(),
                  text("application_uninstall.risk.other_spelling"));
        EXPECT_TRUE(model.itemIndex(product.id).data(Qt::AccessibleDescriptionRole).toString().contains(
            QString::fromStdString(text("application_uninstall.item.product_name"))));
        EXPECT_EQ(model.itemIndex(product.id, ApplicationUninstallItemOutlineModel::riskColumn).data().toString().toStdString(),
                  text("application_uninstall.risk.product_name"));
        QApplication::processEvents();
        saveScreenshot(*sheet, QStringLiteral("confirmation-name-matches") +
                                   (language == AppLanguage::english ? QStringLiteral("-en.png") : QStringLiteral("-zh-Hans.png")));
    }
}

// The identifier is compared whole and without regard to case: capitals still match, while a
// longer identifier that merely begins with the same parts does not.
TEST_F(ConfirmationSheetTest, TheDeveloperToolNoteNeedsTheWholeIdentifierInAnyCase) {
    for (auto [identifier, noted] : {std::pair{"COM.APPLE.DT.XCODE", true}, std::pair{"com.apple.dt.Xcode.beta", false}}) {
        open(applicationPlan(mailPath, identifier));
        EXPECT_EQ(shown(child(*sheet, QStringLiteral("applicationUninstall.xcodeData"))), noted) << identifier;
    }
}

// One feedback value and what the guide shows for it. No feedback means no box, and a null message
// skips the check of the text.
struct GuideCase {
    const char* name;
    std::optional<Feedback> feedback;
    bool reinstall;
    const char* message;  // key, or none
};

class GuideFeedbackTest : public ConfirmationSheetTest, public ::testing::WithParamInterface<GuideCase> {};

TEST_P(GuideFeedbackTest, TheWarningBoxFollowsTheStoreFeedback) {
    startStore();
    ApplicationUninstallAuthorizationGuide guideView(*store);
    guideView.show();
    EXPECT_EQ(guideView.size(), ApplicationUninstallAuthorizationGuide::guideSize);
    // Set after the guide is on screen, so the box has to follow the store's change and not just
    // its state at the start.
    uninstall().setApplicationUninstallAuthorizationFeedback(GetParam().feedback);
    EXPECT_EQ(shown(guideView.feedbackBox()), GetParam().feedback.has_value());
    EXPECT_EQ(shown(guideView.findChild<QWidget*>(QStringLiteral("applicationUninstall.authorizationGuide.reinstall"))),
              GetParam().reinstall);
    if (GetParam().message) {
        auto* message = child<QLabel>(guideView, QStringLiteral("applicationUninstall.authorizationGuide.feedback.message"));
        auto want = store->localizedText(TextKey(GetParam().message), {store->applicationDisplayName()});
        EXPECT_EQ(message->text().toStdString(), want);
    }
}

// Only the missing component offers the reinstall button; the other two kinds of feedback show the
// box with a message alone.
INSTANTIATE_TEST_SUITE_P(
    Feedbacks, GuideFeedbackTest,
    ::testing::Values(GuideCase{"None", std::nullopt, false, nullptr},
                      GuideCase{"ComponentUnavailable", Feedback::componentUnavailable, true,
                                "application_uninstall.authorization.component_unavailable"},
                      GuideCase{"SettingsUnavailable", Feedback::settingsUnavailable, false,
                                "application_uninstall.authorization.settings_unavailable"},
                      GuideCase{"AccessStillRequired", Feedback::accessStillRequired, false,
                                "application_uninstall.authorization.still_required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfirmationSheetTest, TheGuideStepsSetTheFeedbackAndReinstallRaisesThePromptAfterClosing) {
    startStore();
    // The guide deletes itself on closing, and the QPointer then turns null, which is how the test
    // sees that it has gone.
    QPointer<ApplicationUninstallAuthorizationGuide> guideView = new ApplicationUninstallAuthorizationGuide(*store);
    guideView->setAttribute(Qt::WA_DeleteOnClose);
    guideView->show();
    guide->componentFound = false;
    click(child(*guideView, QStringLiteral("applicationUninstall.authorizationGuide.reveal")));
    EXPECT_EQ(uninstall().applicationUninstallAuthorizationFeedback(), Feedback::componentUnavailable);
    guide->componentFound = true;
    click(child(*guideView, QStringLiteral("applicationUninstall.authorizationGuide.reveal")));
    // A step that succeeds clears the feedback left by the failed one before it.
    EXPECT_EQ(uninstall().applicationUninstallAuthorizationFeedback(), std::nullopt);
    guide->settingsOpen = false;
    click(child(*guideView, QStringLiteral("applicationUninstall.authorizationGuide.settings")));
    EXPECT_EQ(uninstall().applicationUninstallAuthorizationFeedback(), Feedback::settingsUnavailable);
    // The settings step left feedback that hides the reinstall button, so the feedback that shows
    // it is set by hand before the click.
    uninstall().setApplicationUninstallAuthorizationFeedback(Feedback::componentUnavailable);
    click(child(*guideView, QStringLiteral("applicationUninstall.authorizationGuide.reinstall")));
    // The prompt must not come up during the click itself, while the guide is still closing; the
    // wait below then needs both the guide gone and the prompt raised.
    EXPECT_FALSE(store->helper().isShowingInstallationPrompt());
    EXPECT_TRUE(QTest::qWaitFor([&] { return guideView.isNull() && store->helper().isShowingInstallationPrompt(); }, 5000));
}

TEST_F(ConfirmationSheetTest, TheGuideClosesOnceTheNewPlanNeedsNoDiskAccess) {
    auto plan = applicationPlan();
    // Item 1 is selected by default. Its missing access brings up the notice whose button opens
    // the guide.
    plan.items[1].sizeState = SizeState::diskAccessRequired;
    open(plan);
    uninstall().setApplicationUninstallAuthorizationFeedback(Feedback::settingsUnavailable);
    click(child(*sheet, QStringLiteral("applicationUninstall.openAuthorizationGuide")));
    // Opening the guide clears the feedback of an earlier attempt.
    EXPECT_EQ(uninstall().applicationUninstallAuthorizationFeedback(), std::nullopt);
    QPointer<ApplicationUninstallAuthorizationGuide> guideView = sheet->authorizationGuide();
    // The click returns with the guide open, so the guide does not block the caller and the test
    // can go on to act on it.
    ASSERT_NE(guideView, nullptr);
    // Escape skips like the skip button; the notice stays.
    QTest::keyClick(guideView, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return guideView.isNull(); }, 2000));
    EXPECT_TRUE(shown(child(*sheet, QStringLiteral("applicationUninstall.diskAccessNotice"))));
    click(child(*sheet, QStringLiteral("applicationUninstall.openAuthorizationGuide")));
    // The first guide was deleted on closing, so the pointer must be taken again from the sheet.
    guideView = sheet->authorizationGuide();
    auto granted = applicationPlan();
    // Nothing is pressed in the guide: publishing a plan in which no item lacks disk access is
    // enough to close it and to take the notice away.
    uninstall().setApplicationUninstallInspection(granted, {protocol::applicationItemID});
    EXPECT_TRUE(QTest::qWaitFor([&] { return guideView.isNull(); }, 2000));
    EXPECT_FALSE(shown(sheet->findChild<QWidget*>(QStringLiteral("applicationUninstall.diskAccessNotice"))));
}

}  // namespace
}  // namespace velmar::app::testing
