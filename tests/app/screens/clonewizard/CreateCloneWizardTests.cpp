// The create-clone wizard over a real store with a scripted daemon: the three steps, the
// agreement asked for once, the preflight's failures, the creation's own progress and
// cancellation, closing refused while a task runs, the website fallback and the language.
#include "tests/app/screens/clonewizard/WizardTestSupport.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include "app/kit/ApplicationPickerModel.h"
#include "app/model/ErrorTexts.h"
#include "app/model/QtText.h"
#include "tests/app/kit/ApplicationPickerChoosing.h"

namespace velmar::app::testing {
namespace {

using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperProgressStage;
using protocol::HelperProgressUpdate;

// A coroutine that plays the daemon's side of a creation and stays unfinished until the test opens
// the gate or the token is cancelled. The request, the progress handler and the gate are held by
// reference across the waits, so they must outlive it.
CreationHelperClient::Reply heldCreation(const protocol::CreateCloneRequest& request, const HelperProgressHandler& progress,
                                         CancellationToken cancellation, Gate& gate, std::vector<HelperProgressUpdate> updates) {
    // The updates go out before the first wait, so a test can look at the progress while the
    // creation is still held.
    for (const auto& update : updates) progress(update);
    while (!gate.open && !cancellation.isCancelled()) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    // The token is looked at again after the loop, so a cancellation wins even when the gate was
    // opened in the same interval.
    if (cancellation.isCancelled())
        co_return unexpected(HelperClientError(HelperFailure{HelperErrorCode::cancelled, "cancelled", {}, {}}));
    co_return CreationHelperClient::madeAsAsked(request);
}

class CreateCloneWizardTest : public WizardFixture {};

TEST_F(CreateCloneWizardTest, TheStepsLeadToACloneAndTheAgreementIsAskedForOnlyTheFirstTime) {
    open();
    // With no source chosen there is nothing to go on with, and the first step has no step to
    // return to.
    EXPECT_FALSE(button("wizard.next")->isEnabled());
    EXPECT_FALSE(button("wizard.back")->isVisible());
    chooseFromList(QStringLiteral("Sample"));
    EXPECT_EQ(state().draft.displayName, text("common.clone_default_name"_key, {"Sample"}));
    ASSERT_TRUE(button("wizard.next")->isEnabled());
    click(button("wizard.next"));
    ASSERT_EQ(state().step, 2);

    auto* name = child<QLineEdit>(*wizard, QStringLiteral("wizard.name"));
    name->selectAll();
    // The field is not empty here, but a name made of white space must count as none.
    QTest::keyClicks(name, QStringLiteral(" \t "));
    EXPECT_FALSE(button("wizard.next")->isEnabled()) << "a blank name";
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Work"));
    ASSERT_TRUE(button("wizard.next")->isEnabled());
    click(button("wizard.next"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (state().step) == (3); }, 10000));
    // One press of Next makes one preflight request; reaching step 3 must not have asked twice.
    ASSERT_EQ(client->preflights.size(), 1u);
    // Until the agreement is accepted the button carries the agreement's own label. The second
    // creation below finds the plain one.
    EXPECT_EQ(button("wizard.create")->text().toStdString(), shippedLocalization().text("clone_agreement.create"_directKey, AppLanguage::english));

    // The first Create asks; Cancel there changes nothing.
    click(button("wizard.create"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(wizard->agreementAlert()); }, 10000));
    click(child<QAbstractButton>(*wizard->agreementAlert(), QStringLiteral("wizard.agreementAlert.cancel")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!wizard->agreementAlert()); }, 10000));
    // Cancelling the alert must leave three things untouched: no creation is running, no
    // acceptance is stored and the client has received no request.
    EXPECT_FALSE(state().isCreating);
    EXPECT_FALSE(store->clones().cloneAgreementConsentStore().hasAcceptedCurrentAgreement());
    EXPECT_TRUE(client->creations.empty());

    click(button("wizard.create"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(wizard->agreementAlert()); }, 10000));
    click(child<QAbstractButton>(*wizard->agreementAlert(), QStringLiteral("wizard.agreementAlert.agree")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!wizard->isVisible()); }, 10000));
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_TRUE(store->clones().cloneAgreementConsentStore().hasAcceptedCurrentAgreement());
    // The wizard was opened with its default completion, which moves the main window to the clones
    // section. The dismissOnly test covers the other behaviour.
    EXPECT_EQ(store->selectedSection(), SidebarSection::clones);
    ASSERT_EQ(store->clones().clones().size(), 1u);
    const auto& made = store->clones().clones().front();
    EXPECT_EQ(made.name, "Work");
    // No workspace was picked in the wizard, so the entry shows that the draft falls back to this
    // one.
    auto workspace = store->workspaces().workspace(main);
    ASSERT_EQ(workspace->entries.size(), 1u);
    EXPECT_EQ(workspace->entries.front().kind, WorkspaceEntryKind::clone);

    // The second creation does not ask again.
    open();
    reachConfirmation(QStringLiteral("Sample"));
    EXPECT_EQ(button("wizard.create")->text().toStdString(), text("wizard.create"_key));
    click(button("wizard.create"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!wizard->isVisible()); }, 10000));
    // The wizard closed without the alert being answered, so none can have stood in the way.
    EXPECT_FALSE(wizard->agreementAlert());
    EXPECT_EQ(store->clones().clones().size(), 2u);
}

TEST_F(CreateCloneWizardTest, TheDashboardsWizardOnlyClosesAfterItsClone) {
    ASSERT_TRUE(store->clones().acceptCloneAgreement());
    // The section is set to something other than clones first, otherwise a switch made by the
    // wizard would go unnoticed.
    store->setSelectedSection(SidebarSection::workspaces);
    open({}, 1, CreateCloneCompletionBehavior::dismissOnly);
    reachConfirmation();
    click(button("wizard.create"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!wizard->isVisible()); }, 10000));
    EXPECT_EQ(store->selectedSection(), SidebarSection::workspaces);
}

// The summary says where the clone goes, and reads as a sentence also where it goes to no
// workspace (the first choice of the customise step).
struct SummaryCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    AppLanguage language;
    // When false the test leaves the workspace as the wizard preselects it.
    bool noWorkspace;
    const char* summary;
};

class WizardSummaryTest : public WizardFixture, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(WizardSummaryTest, NamesTheWorkspaceOrSaysThereIsNone) {
    // Set before the wizard opens, so its texts are built in this language from the start.
    store->setAppLanguage(GetParam().language);
    open();
    chooseFromList(QStringLiteral("Sample"));
    click(button("wizard.next"));
    ASSERT_EQ(state().step, 2);
    if (GetParam().noWorkspace) {
        auto* workspace = child<QComboBox>(*wizard, QStringLiteral("wizard.workspace"));
        workspace->setFocus();
        // Home moves the combo box to its first row, which stands for no workspace and so leaves
        // the draft's id empty. The focus is set first because the key is meant for this widget.
        QTest::keyClick(workspace, Qt::Key_Home);
        ASSERT_FALSE(state().draft.workspaceID);
    }
    click(button("wizard.next"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().step == 3; }, 10000));
    EXPECT_EQ(child<QLabel>(*wizard, QStringLiteral("wizard.summary"))->text(), QString::fromUtf8(GetParam().summary));
}

// Only the sentence and the word for no workspace are translated; the workspace name "Main" is the
// same in both languages.
INSTANTIATE_TEST_SUITE_P(
    Workspaces, WizardSummaryTest,
    ::testing::Values(
        SummaryCase{"EnglishNone", AppLanguage::english, true, "A clone of Sample will be created. Workspace: None."},
        SummaryCase{"EnglishMain", AppLanguage::english, false, "A clone of Sample will be created. Workspace: Main."},
        SummaryCase{"ChineseNone", AppLanguage::simplifiedChinese, true, "将为 Sample 创建分身。工作区：无。"},
        SummaryCase{"ChineseMain", AppLanguage::simplifiedChinese, false, "将为 Sample 创建分身。工作区：Main。"}),
    [](const auto& info) { return std::string(info.param.name); });

// One refused preflight and what the wizard must make of it. The error is either a failure sent by
// the daemon or a connection error, and code is the feedback code expected for it.
struct PreflightFailureCase {
    const char* title;
    HelperClientError error;
    std::string code;
    // The detail expected after trimming; an empty string means that the block has none to show.
    QString detail;
};

class PreflightFailureTest : public WizardFixture, public ::testing::WithParamInterface<PreflightFailureCase> {};

TEST_P(PreflightFailureTest, StaysOnTheCustomiseStepWithTheFailuresText) {
    // GetParam() is static, so the reply needs no capture. It gives the same error to any
    // preflight of this test.
    client->preflightReply = [](const protocol::PreflightCloneRequest&) {
        return HelperResult<protocol::PreflightCloneResponse>(unexpected(GetParam().error));
    };
    open();
    chooseFromList(QStringLiteral("Sample"));
    click(button("wizard.next"));
    click(button("wizard.next"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!state().isPreflighting); }, 10000));
    EXPECT_EQ(state().step, 2);
    EXPECT_FALSE(state().preflightResult);
    auto* block = child<WizardErrorBlock>(*wizard, QStringLiteral("wizard.preflightError"));
    EXPECT_TRUE(block->isVisible());
    // A daemon failure has a fixed localized text to compare with. For a connection error the test
    // asks only that some text is shown.
    if (const auto* failure = std::get_if<HelperFailure>(&GetParam().error))
        EXPECT_EQ(block->message().toStdString(), localizedMessage(*failure, AppLanguage::english, shippedLocalization()));
    else
        EXPECT_FALSE(block->message().isEmpty());
    // White space around the detail is cut: "  sealed resource changed\n" is shown without it, and
    // " \n\t" leaves nothing.
    EXPECT_EQ(block->detail(), GetParam().detail);
    EXPECT_EQ(state().feedbackErrorCode, GetParam().code);
    EXPECT_TRUE(button("wizard.next")->isEnabled()) << "the user may try again";

    // Back on step 1 the same error shows under the quick picks; a new choice clears it.
    click(button("wizard.back"));
    // The message belongs to the wizard's state and not to one step, so going back must not lose
    // it.
    EXPECT_EQ(errorText("wizard.applicationSelectionError"), block->message());
    chooseFromList(QStringLiteral("Slack"));
    EXPECT_FALSE(state().errorMessage);
}

// The first two cases keep the daemon's own code, while the connection error has none and falls
// back to the general "clone_creation_failed".
INSTANTIATE_TEST_SUITE_P(
    Cases, PreflightFailureTest,
    ::testing::Values(
        PreflightFailureCase{"DaemonFailureWithBlankDetail",
                             HelperFailure{HelperErrorCode::unsupportedStructure, "no", std::string(" \n\t"), {}},
                             "unsupportedStructure", QString()},
        PreflightFailureCase{"DaemonFailureWithDetail",
                             HelperFailure{HelperErrorCode::invalidSignature, "no", std::string("  sealed resource changed\n"), {}},
                             "invalidSignature", QStringLiteral("sealed resource changed")},
        PreflightFailureCase{"ConnectionError", HelperConnectionError::connectionInvalidated, "clone_creation_failed",
                             QString()}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(CreateCloneWizardTest, NothingClosesTheWizardWhileItsPreflightOrCreationRuns) {
    ASSERT_TRUE(store->clones().acceptCloneAgreement());
    // Two separate gates let the test stop the wizard once in its preflight and once in its
    // creation, and look at it in each phase.
    Gate preflightGate, creationGate;
    client->script<HelperOperation::preflightClone>([&](auto request, auto) -> HelperReply<HelperOperation::preflightClone> {
        co_await preflightGate.passage();
        co_return protocol::PreflightCloneResponse{request.expectedBundleIdentifier, "Sample", "2.0", 1, false, false};
    });
    client->creation = [&](const auto& request, const auto& progress, CancellationToken cancellation) {
        return heldCreation(request, progress, cancellation, creationGate, {});
    };
    open();
    chooseFromList(QStringLiteral("Sample"));
    click(button("wizard.next"));
    // Tries the Escape key, a window close and a direct reject(), since each reaches the dialog by
    // a different way. Events are processed before the checks so that a close put off to the event
    // loop would show as well.
    auto tryToClose = [&] {
        QTest::keyClick(wizard.get(), Qt::Key_Escape);
        wizard->close();
        wizard->reject();
        QApplication::processEvents();
        EXPECT_TRUE(wizard->isVisible());
        EXPECT_FALSE(button("wizard.cancel")->isEnabled());
        EXPECT_FALSE(button("wizard.back")->isEnabled());
    };
    click(button("wizard.next"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(state().isPreflighting); }, 10000));
    EXPECT_FALSE(button("wizard.next")->isEnabled());
    EXPECT_EQ(button("wizard.next")->text().toStdString(), text("common.preflighting"_key));
    tryToClose();
    // Opening the gate lets the held reply finish, and the wizard must then go on to step 3 as if
    // nobody had tried to close it.
    preflightGate.open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (state().step) == (3); }, 10000));

    click(button("wizard.create"));
    // The clone's id is set once the creation has really begun, so waiting for it avoids testing
    // the idle dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(wizard->creatingCloneID()); }, 10000));
    EXPECT_EQ(button("wizard.create")->text().toStdString(), text("wizard.creating"_key));
    // The agreement was accepted in the store at the start, so there is nothing left to tick.
    EXPECT_FALSE(child<QWidget>(*wizard, QStringLiteral("wizard.cloneAgreementAcceptance"))->isVisible());
    tryToClose();
    creationGate.open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!wizard->isVisible()); }, 10000));

    // Idle, Escape closes it as Cancel does.
    open();
    // Without this the checks above would also pass for a wizard that ignores Escape altogether.
    QTest::keyClick(wizard.get(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!wizard->isVisible()); }, 10000));
}

TEST_F(CreateCloneWizardTest, ProgressAndCancelBelongToTheWizardsOwnCreation) {
    ASSERT_TRUE(store->clones().acceptCloneAgreement());
    Gate gate;
    client->creation = [&](const auto& request, const auto& progress, CancellationToken cancellation) {
        // The gate stays shut for the whole test, so the creation can end only through its
        // cancellation token.
        return heldCreation(request, progress, cancellation, gate,
                            {{Uuid{}, HelperProgressStage::copying, 0.4}});
    };
    open();
    reachConfirmation();
    auto* step = child<ConfirmationStep>(*wizard, QStringLiteral("wizard.step.confirm"));
    click(button("wizard.create"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(step->progressBar()->isVisible()); }, 10000));
    // The bar counts in thousandths: a fraction of 0.4 is shown as 400.
    EXPECT_EQ(step->progressBar()->value(), 400);
    EXPECT_EQ(step->progressText().toStdString(), text("wizard.progress.processing"_key));

    // An edit of another clone publishes its progress meanwhile: this bar shows none of it.
    const Uuid editOperation = Uuid::random();
    // The store's progress now carries the id of another operation. The wizard must hide its bar
    // instead of showing 0.9 as 900.
    store->clones().setCloneProgress(HelperProgressUpdate{editOperation, HelperProgressStage::signing, 0.9});
    QApplication::processEvents();
    EXPECT_FALSE(step->progressBar()->isVisible());
    EXPECT_NE(step->progressBar()->value(), 900);

    // Cancel stops this creation alone, by its own token; nothing else is asked to stop.
    ASSERT_FALSE(client->creationCancellations.empty());
    click(step->cancelButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!state().isCreating); }, 10000));
    // The token is the one handed over with the latest creation, so this ties the button to that
    // request. The empty list of cancelled operations shows that no wider cancel call was made.
    EXPECT_TRUE(client->creationCancellations.back().isCancelled());
    EXPECT_TRUE(client->cancelledOperations.empty());
    // A cancelled creation leaves the wizard open on its last step with Create enabled, so the
    // user can start again without a new choice.
    EXPECT_EQ(state().step, 3);
    EXPECT_EQ(state().feedbackErrorCode, "cancelled");
    EXPECT_TRUE(child<QWidget>(*wizard, QStringLiteral("wizard.creationError"))->isVisible());
    EXPECT_TRUE(button("wizard.create")->isEnabled());
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(store->clones().clones().empty());
}

TEST_F(CreateCloneWizardTest, ARecommendedWebVersionIsMadeAsAWebsiteCloneWithTheTypedName) {
    // A prepared draft lets the wizard open on step 2 directly. The spaces and the line break
    // around the name are there to be trimmed.
    CloneDraft draft;
    draft.sourceApplicationID = whatsapp.id;
    draft.displayName = "  Chats \n";
    draft.workspaceID = spare;
    open(draft, 2, CreateCloneCompletionBehavior::dismissOnly);
    click(button("wizard.next"));
    // For this source Next ends in a recommendation and not in step 3, so the wait is on the
    // recommendation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(state().websiteCloneRecommendation); }, 10000));
    EXPECT_EQ(state().step, 2);
    EXPECT_EQ(state().feedbackErrorCode, "clone_creation_failed");
    EXPECT_FALSE(errorText("wizard.preflightError").isEmpty());
    auto* fallback = button("wizard.createWebsiteFallback");
    ASSERT_TRUE(fallback->isVisible());
    click(fallback);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!wizard->isVisible()); }, 10000));
    ASSERT_EQ(store->websiteClones().websiteClones().size(), 1u);
    const auto& made = store->websiteClones().websiteClones().front();
    EXPECT_EQ(made.name, "Chats");
    // The entry goes to the workspace named in the draft, so the fallback must carry over the
    // draft's workspace as well as its name.
    EXPECT_EQ(store->workspaces().workspace(spare)->entries.size(), 1u);
    // The wizard was opened with dismissOnly, yet a website clone still leads to the library and
    // its website category.
    EXPECT_EQ(store->selectedSection(), SidebarSection::clones);
    EXPECT_EQ(store->selectedCloneLibraryCategory(), CloneLibraryCategory::website);
    EXPECT_EQ(analytics->all<AnalyticsCloneEntrySelected>(),
              (std::vector{AnalyticsCloneEntrySelected{AnalyticsCloneType::website, AnalyticsSource::cloneLibrary}}));
    // One start and one success: the preflight that led to the recommendation must not count as a
    // creation of its own.
    EXPECT_EQ(analytics->all<AnalyticsCloneCreationStarted>().size(), 1u);
    EXPECT_EQ(analytics->all<AnalyticsCloneCreationSucceeded>().size(), 1u);
}

TEST_F(CreateCloneWizardTest, WithoutWebsiteClonesTheRecommendationStandsAlone) {
    // Set before the wizard opens. The recommendation and its error text still appear, but the
    // button that would act on them must not.
    dataStores->supported = false;
    CloneDraft draft;
    draft.sourceApplicationID = whatsapp.id;
    draft.displayName = "Chats";
    open(draft, 2);
    click(button("wizard.next"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(state().websiteCloneRecommendation); }, 10000));
    EXPECT_FALSE(errorText("wizard.preflightError").isEmpty());
    EXPECT_FALSE(button("wizard.createWebsiteFallback")->isVisible());
}

TEST_F(CreateCloneWizardTest, TheAutomaticNameFollowsTheBadgeAndTheLanguageUntilTheUserTypesOne) {
    open();
    chooseFromList(QStringLiteral("Sample"));
    // A copy of the draft's icon is changed and handed back through setIconDraft(), which is where
    // the name is worked out again. The code relies on the draft having a badge, since it
    // dereferences it.
    auto icon = state().draft.iconDraft;
    icon.badge->content = CloneBadgeContent::text("  Work ");
    wizard->setIconDraft(icon, true);
    // The badge text is trimmed and joined to the application's name by a middle dot, so "  Work "
    // gives "Sample · Work".
    EXPECT_EQ(state().draft.displayName, "Sample \u00B7 Work");
    icon.badge->content = CloneBadgeContent::text("   ");
    wizard->setIconDraft(icon, true);
    // A blank badge text gives no new name, and the last one stays instead of falling back to the
    // default.
    EXPECT_EQ(state().draft.displayName, "Sample \u00B7 Work");

    // A new source replaces the automatic name, badge part included, with the default name for
    // that source.
    chooseFromList(QStringLiteral("Slack"));
    const auto english = state().draft.displayName;
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    EXPECT_EQ(state().effectiveLanguage, AppLanguage::simplifiedChinese);
    EXPECT_EQ(state().draft.displayName,
              shippedLocalization().text("common.clone_default_name"_key, AppLanguage::simplifiedChinese, {"Slack"}));
    EXPECT_NE(state().draft.displayName, english);

    // From here the name counts as typed by the user, so the language change that renamed the
    // draft a moment ago must leave it alone.
    wizard->setDisplayName("Mine");
    store->setAppLanguage(AppLanguage::english);
    EXPECT_EQ(state().draft.displayName, "Mine");
}

TEST_F(CreateCloneWizardTest, ASearchWithSpacesFindsByNameOrBundleIdentifier) {
    open();
    auto* step = child<SourceApplicationStep>(*wizard, QStringLiteral("wizard.step.source"));
    click(button("wizard.sourceApplication"));
    auto* picker = step->picker();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(picker->isVisible()); }, 10000));
    // Reads the names from the list's model at the time of the call, so it always shows the rows
    // left by the current search.
    auto rows = [&] {
        QStringList found;
        for (int row = 0; row < picker->list()->model()->rowCount(); ++row)
            found << picker->list()->model()->index(row, 0).data().toString();
        return found;
    };
    // The search ignores upper and lower case and the spaces around the text.
    QTest::keyClicks(picker->searchField(), QStringLiteral("  SAMP "));
    EXPECT_EQ(rows(), QStringList{QStringLiteral("Sample")});
    picker->searchField()->clear();
    // This text is not part of the application's visible name; the row is found by its bundle
    // identifier.
    QTest::keyClicks(picker->searchField(), QStringLiteral(" tinyspeck"));
    EXPECT_EQ(rows(), QStringList{QStringLiteral("Slack")});
    picker->searchField()->setText(QStringLiteral("   "));
    // A search of spaces alone filters nothing, so all four applications are listed.
    EXPECT_EQ(rows().size(), 4);
    picker->hide();
    EXPECT_TRUE(picker->searchField()->text().isEmpty()) << "closing empties the search";
}

// The search narrows the rows to one that is not the full list's first; choosing it closes
// the picker, whose emptied search makes the rows again: the source is still the chosen one.
class WizardPickerChoiceTest : public WizardFixture, public ::testing::WithParamInterface<PickerChoice> {};

TEST_P(WizardPickerChoiceTest, TheSearchedRowIsTheSourceHoweverItIsChosen) {
    open();
    click(button("wizard.sourceApplication"));
    auto* picker = child<SourceApplicationStep>(*wizard, QStringLiteral("wizard.step.source"))->picker();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(picker->isVisible()); }, 10000));
    const auto* rows = picker->list()->model();
    ASSERT_GT(rows->rowCount(), 2);
    // The name and the identifier are copied out now, because the search rebuilds the rows and
    // this index may not be used after it.
    const QModelIndex last = rows->index(rows->rowCount() - 1, 0);
    const QString wanted = last.data().toString();
    const QString bundle = last.data(ApplicationPickerModel::bundleIdentifierRole).toString();
    // The first and last rows must differ for the test to mean anything. The searched row becomes
    // row 0, and a choice looked up by number in the full list afterwards would give the first
    // application.
    ASSERT_NE(rows->index(0, 0).data().toString(), wanted);

    // Searching by bundle identifier leaves exactly one row, which is then chosen in the way the
    // parameter names.
    searchAndChooseTheOneRowLeft(*picker, bundle, GetParam());
    auto source = wizard->selectedSourceApplication();
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(qText(source->name), wanted);
    EXPECT_EQ(qText(source->bundleIdentifier), bundle);
    EXPECT_EQ(state().draft.displayName, text("common.clone_default_name"_key, {source->name}));
    EXPECT_EQ(rows->rowCount(), 4) << "the full list again";
}

INSTANTIATE_TEST_SUITE_P(EachWay, WizardPickerChoiceTest,
                         ::testing::Values(PickerChoice::returnInSearch, PickerChoice::returnInList, PickerChoice::click),
                         pickerChoiceName);

}  // namespace
}  // namespace velmar::app::testing

namespace velmar::app::testing {
namespace {

class WizardEdgeCaseTest : public WizardFixture {};

TEST_F(WizardEdgeCaseTest, ATickedAgreementCreatesWithoutTheAlertAndRecordsTheAcceptanceOnce) {
    // Connected before the box is ticked, so an acceptance recorded at the tick and another at
    // Create would both be counted.
    QSignalSpy accepted(&store->clones(), &CloneStore::cloneAgreementAccepted);
    open();
    reachConfirmation();
    auto* agreement = child<QAbstractButton>(*wizard, QStringLiteral("wizard.cloneAgreementAcceptance"));
    ASSERT_TRUE(agreement->isEnabled());
    agreement->click();
    EXPECT_TRUE(state().agreesToCloneAgreement);
    click(button("wizard.create"));
    EXPECT_FALSE(wizard->agreementAlert());
    // Nobody answers an alert in this test, so the wizard could not close if one had appeared
    // later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!wizard->isVisible()); }, 10000));
    EXPECT_EQ(accepted.count(), 1);
}

TEST_F(WizardEdgeCaseTest, GoingBackToRenameRunsANewPreflightAndCreatesTheNewName) {
    ASSERT_TRUE(store->clones().acceptCloneAgreement());
    open();
    reachConfirmation();
    click(button("wizard.back"));
    ASSERT_EQ(state().step, 2);
    // Going back does not drop the result; what makes it stale is a change to the draft it was
    // made for.
    EXPECT_TRUE(state().preflightedDraft) << "moving between steps keeps the preflight";
    auto* name = child<QLineEdit>(*wizard, QStringLiteral("wizard.name"));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Renamed"));
    click(button("wizard.next"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (state().step) == (3); }, 10000));
    // The renamed draft no longer matches the one checked before, so Next asks the daemon a second
    // time.
    EXPECT_EQ(client->preflights.size(), 2u);
    EXPECT_EQ(state().preflightedDraft->displayName, "Renamed");
    click(button("wizard.create"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!wizard->isVisible()); }, 10000));
    ASSERT_EQ(store->clones().clones().size(), 1u);
    EXPECT_EQ(store->clones().clones().front().name, "Renamed");
}

TEST_F(WizardEdgeCaseTest, AChoiceThatCannotBeRegisteredKeepsTheEarlierSourceAndSaysSo) {
    open();
    chooseFromList(QStringLiteral("Sample"));
    const auto before = state().draft;
    // Writes start to fail only after the first choice has been registered, so there is an earlier
    // source to keep. Choosing another application needs a write of its own and fails.
    failWrites(true);
    chooseFromList(QStringLiteral("Slack"));
    EXPECT_EQ(state().draft.sourceApplicationID, before.sourceApplicationID);
    EXPECT_EQ(errorText("wizard.applicationSelectionError").toStdString(), text("wizard.select_app.error.failed"_key));
}

TEST_F(WizardEdgeCaseTest, AFailedWebsiteFallbackKeepsItsButtonAndTheGenericCode) {
    // The failure is set for opening the website's data store, so the recommendation still appears
    // and it is the fallback that fails.
    dataStores->openingFailure = WebsiteCloneError::dataStoreCreationFailed;
    CloneDraft draft;
    draft.sourceApplicationID = whatsapp.id;
    draft.displayName = "Chats";
    open(draft, 2);
    click(button("wizard.next"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(state().websiteCloneRecommendation); }, 10000));
    wizard->setDisplayName("  ");  // a blank name: the recommendation's name is taken
    click(button("wizard.createWebsiteFallback"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!state().isCreatingWebsiteFallback); }, 10000));
    EXPECT_TRUE(wizard->isVisible());
    // The recommendation has to survive the failure, because the button depends on it and the user
    // may press it again.
    EXPECT_TRUE(state().websiteCloneRecommendation);
    EXPECT_EQ(state().feedbackErrorCode, "clone_creation_failed");
    EXPECT_FALSE(errorText("wizard.preflightError").isEmpty());
    EXPECT_TRUE(button("wizard.createWebsiteFallback")->isEnabled());
    // The attempt is reported as one failed creation, and no website clone may be left in the
    // store.
    EXPECT_EQ(analytics->all<AnalyticsCloneCreationFailed>().size(), 1u);
    EXPECT_TRUE(store->websiteClones().websiteClones().empty());
}

}  // namespace
}  // namespace velmar::app::testing
