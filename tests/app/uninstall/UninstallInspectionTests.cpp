// Aiming the uninstall at an application: the daemon's plan published with its default
// selection, stale answers dropped, every failure one text, the target on screen changed only
// by the inspection that owns it; and the selection, carried over to the next plan.
#include "tests/app/uninstall/UninstallStoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ApplicationUninstallItemKind;

// Runs a task without waiting for it; `done` turns true when it ends.
template <class T>
void startTask(QCoro::Task<T> task, bool& done) {
    // The task and the flag come in as parameters, not captures. A coroutine copies its parameters
    // into its own frame, while captures would die with the temporary lambda at the end of this
    // statement. The flag is still a reference, so the caller's variable must outlive the task;
    // the tests here wait for it before they return. The task's result is thrown away.
    [](QCoro::Task<T> task, bool& done) -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    }(std::move(task), done);
}

std::vector<std::filesystem::path> urls(std::initializer_list<std::string> paths) {
    return {paths.begin(), paths.end()};
}
// Made outside the coroutines: the compiler cannot keep a braced list of literals in a
// coroutine's frame.
std::vector<std::filesystem::path> viewerURL() { return urls({"/opt/Tools/Viewer.app"}); }
// Both paths belong to applications that other tests inspect from the list, so what gets this drop
// refused is the number of paths, not their content.
std::vector<std::filesystem::path> twoURLs() { return urls({mailPath, "/Applications/Editor.app"}); }

using InspectionTest = UninstallStoreTest;

// Sets up state the inspection must replace or look up, runs one inspection of Mail from the list,
// then compares the request sent and the state published after it.
TEST_F(InspectionTest, PublishesTheCatalogPlanWithTheDaemonsDefaultSelection) {
    startStore();
    // A leftover from an earlier attempt. The inspection has to clear it, which the check for
    // nullopt further down relies on; without this line that check would pass on an untouched
    // store.
    uninstall().setApplicationUninstallAuthorizationFeedback(ApplicationUninstallAuthorizationFeedback::settingsUnavailable);
    names->chineseNames[mailPath] = "邮件";
    store->setAppLanguage(AppLanguage::simplifiedChinese);

    auto plan = inspectListed();

    ASSERT_EQ(inspections.size(), 1u);
    EXPECT_EQ(inspections[0].first, HelperOperation::inspectApplicationUninstall);
    EXPECT_EQ(inspections[0].second, (protocol::InspectApplicationUninstallRequest{mailPath, mailIdentifier}));
    // The plan also holds a preference item, and it is absent here: the default takes the
    // application and its cache and leaves preferences for the user to tick.
    EXPECT_EQ(uninstall().selectedApplicationUninstallItemIDs(),
              (ApplicationUninstallSelection{plan.items[0].id, itemOfKind(plan, Kind::cache).id}));
    EXPECT_EQ(uninstall().applicationUninstallPlanItems(), plan.items);
    EXPECT_EQ(uninstall().applicationUninstallLocalizedDisplayName(), "邮件");
    // The target's source is the catalog because the candidate came from the list. A dropped
    // application carries a UserSelectedUninstallTarget instead.
    EXPECT_EQ(uninstall().applicationUninstallTargetContext(),
              (ApplicationUninstallTargetContext{listed(mailPath), CatalogUninstallTarget{}}));
    EXPECT_FALSE(uninstall().isInspectingApplicationUninstall());
    EXPECT_EQ(uninstall().applicationUninstallAuthorizationFeedback(), std::nullopt);
    EXPECT_EQ(errorText(), std::nullopt);
}

// One way to alter an otherwise good Mail plan before the daemon hands it out, and whether the
// store should still publish it.
struct PlanCheckCase {
    const char* name;
    std::function<void(protocol::InspectApplicationUninstallResponse&)> change;
    bool accepted;
};

class PlanCheckTest : public InspectionTest, public ::testing::WithParamInterface<PlanCheckCase> {};

// Puts Editor's plan on screen first, then has the daemon answer a request for Mail with the
// altered plan. A refused answer therefore has something visible to fall back to, and the two
// outcomes cannot be confused.
TEST_P(PlanCheckTest, AcceptsOnlyAPlanOfTheApplicationAskedFor) {
    startStore();
    auto editorPlan = inspectListed("/Applications/Editor.app");
    auto plan = applicationPlan();
    GetParam().change(plan);
    plans[mailPath] = plan;

    // The result tells whether a plan was published, so a mismatch gives false here as well as an
    // error text.
    bool published = awaitWithin(uninstall().selectApplicationUninstallCandidate(listed(mailPath).id));

    EXPECT_EQ(published, GetParam().accepted);
    // After a refusal the Editor plan is still there: the store neither shows the wrong plan nor
    // empties the screen.
    EXPECT_EQ(uninstall().applicationUninstallInspection(), GetParam().accepted ? plan : editorPlan);
    EXPECT_EQ(errorText(), GetParam().accepted ? std::nullopt
                                               : std::optional(text("application_uninstall.error.plan_mismatch")));
    EXPECT_FALSE(uninstall().isInspectingApplicationUninstall());
}

// Identifiers match in any case, paths must match exactly. "com.example.mailer" begins with the
// identifier asked for, so a comparison by prefix would let it through. The last case erases the
// first item, which is the application itself, leaving a plan with the right name but nothing to
// uninstall.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanCheckTest,
    ::testing::Values(PlanCheckCase{"AsAsked", [](auto&) {}, true},
                      PlanCheckCase{"IdentifierInOtherCase", [](auto& plan) { plan.application.bundleIdentifier = "COM.EXAMPLE.Mail"; }, true},
                      PlanCheckCase{"PathInOtherCase", [](auto& plan) { plan.application.applicationPath = "/Applications/mail.app"; }, false},
                      PlanCheckCase{"AnotherApplication", [](auto& plan) { plan.application.bundleIdentifier = "com.example.mailer"; }, false},
                      PlanCheckCase{"NoApplicationItem", [](auto& plan) { plan.items.erase(plan.items.begin()); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two selections overlap, and the older one answers last. The late answer must change neither the
// plan, the target nor the busy state.
TEST_F(InspectionTest, OnlyTheNewestOfTwoInspectionsPublishes) {
    startStore();
    plans[mailPath] = applicationPlan();
    plans["/Applications/Editor.app"] = applicationPlan("/Applications/Editor.app", "com.example.editor");
    // Mail's answer is held back while Editor's is not, which turns the order of the answers
    // around: asked Mail then Editor, answered Editor then Mail.
    inspectionDelays[mailPath] = 60ms;

    bool first = false;
    startTask(uninstall().selectApplicationUninstallCandidate(listed(mailPath).id), first);
    bool second = false;
    startTask(uninstall().selectApplicationUninstallCandidate(listed("/Applications/Editor.app").id), second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second; }, 5000));
    // Checked as soon as the second ends: the busy state belongs to the newest inspection, so an
    // older one still waiting for its answer must not keep it on.
    EXPECT_FALSE(uninstall().isInspectingApplicationUninstall());
    // The checks below mean something only once the late Mail answer has arrived and been dropped.
    // The wait also keeps `first` alive for as long as the task refers to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, 5000));

    EXPECT_EQ(uninstall().applicationUninstallInspection(), plans["/Applications/Editor.app"]);
    EXPECT_EQ(uninstall().applicationUninstallTargetContext()->candidate.applicationPath, "/Applications/Editor.app");
    EXPECT_FALSE(uninstall().isInspectingApplicationUninstall());
}

// Dismisses while the daemon is still working. Two things must follow: the running operation is
// cancelled by its ID, and the answer that arrives later publishes nothing.
TEST_F(InspectionTest, ADismissalDropsTheAnswerAndCancelsAHandPickedInspection) {
    startStore();
    selection->bundles["/opt/Tools/Viewer.app"] = "com.example.viewer";
    plans["/opt/Tools/Viewer.app"] = applicationPlan("/opt/Tools/Viewer.app", "com.example.viewer");
    inspectionDelays["/opt/Tools/Viewer.app"] = 30ms;

    bool done = false;
    startTask(uninstall().acceptApplicationURLsForUninstall(viewerURL()), done);
    // The dismissal must hit a request already sent. Dismissing sooner would leave no operation to
    // cancel, and the check of the cancelled IDs would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inspections.empty(); }, 5000));
    ASSERT_EQ(inspections[0].first, HelperOperation::inspectUserSelectedApplicationUninstall);
    // A cancellation names the operation it stops, so the request must have carried an ID. The
    // assertion also guards the dereference below.
    ASSERT_TRUE(inspectionOperationIDs[0]);
    uninstall().dismissApplicationUninstallInspection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));

    // Comparing the whole list proves one cancellation, with the ID of this request, and no second
    // one when the task ends.
    EXPECT_EQ(cancelled, std::vector<Uuid>{*inspectionOperationIDs[0]});
    EXPECT_EQ(uninstall().applicationUninstallInspection(), std::nullopt);
    EXPECT_EQ(uninstall().applicationUninstallTargetContext(), std::nullopt);
    EXPECT_FALSE(uninstall().isInspectingApplicationUninstall());
}

// A dismissal that names a plan takes effect only if that plan is the one on screen. A random ID
// leaves everything in place; the right ID clears the plan, the selection and the display name
// together.
TEST_F(InspectionTest, ADismissalOfAnotherPlanChangesNothing) {
    startStore();
    auto plan = inspectListed();

    uninstall().dismissApplicationUninstallInspection(Uuid::random());
    EXPECT_EQ(uninstall().applicationUninstallInspection(), plan);
    uninstall().dismissApplicationUninstallInspection(plan.planID);
    EXPECT_EQ(uninstall().applicationUninstallInspection(), std::nullopt);
    EXPECT_TRUE(uninstall().selectedApplicationUninstallItemIDs().empty());
    EXPECT_EQ(uninstall().applicationUninstallLocalizedDisplayName(), std::nullopt);
}

// A failing inspection attempted while Mail's plan is on screen. `arrange` prepares the fakes
// after that plan is published, and `act` starts the attempt. With `targetKept` false the target
// is not compared at all.
struct FailureCase {
    const char* name;
    std::function<void(InspectionTest&)> arrange;
    std::function<QCoro::Task<>(InspectionTest&)> act;
    std::optional<std::string> key;  // none: no text
    bool targetKept;                 // the Mail target set before stays
    bool daemonAsked;
};

class InspectionFailureTest : public InspectionTest, public ::testing::WithParamInterface<FailureCase> {};

// Publishes Mail, runs the case's attempt and checks the error text, the target, whether a request
// went out and that the busy state ended.
TEST_P(InspectionFailureTest, ReportsOneTextAndKeepsTheScreenConsistent) {
    startStore();
    inspectListed();
    auto mailTarget = uninstall().applicationUninstallTargetContext();
    // Forgets the request made for Mail, so that a non-empty list below can come only from the
    // attempt under test.
    inspections.clear();
    GetParam().arrange(*this);

    awaitWithin(GetParam().act(*this));

    EXPECT_EQ(errorText(), GetParam().key ? std::optional(text(GetParam().key->c_str())) : std::nullopt);
    if (GetParam().targetKept) {
        EXPECT_EQ(uninstall().applicationUninstallTargetContext(), mailTarget);
    }
    EXPECT_EQ(!inspections.empty(), GetParam().daemonAsked);
    EXPECT_FALSE(uninstall().isInspectingApplicationUninstall());
}

// No plan for Editor is set up in these cases, so a request that does reach the daemon fails. That
// is what the first case needs, with nothing to arrange.
QCoro::Task<> selectEditor(InspectionTest& test) {
    co_await test.uninstall().selectApplicationUninstallCandidate(test.listed("/Applications/Editor.app").id);
}
// Without an entry in the fake's bundles the path is no application. The cases that need to get
// further add that entry first, so one action serves three different failures.
QCoro::Task<> dropViewer(InspectionTest& test) {
    co_await test.uninstall().acceptApplicationURLsForUninstall(viewerURL());
}

// The target moves to the new application only after the attempt has got past the early checks. An
// unknown candidate, two paths, a path that is no application, or clones that still depend on it
// stop it before that, and Mail stays the target.
INSTANTIATE_TEST_SUITE_P(
    Failures, InspectionFailureTest,
    ::testing::Values(
        FailureCase{"DaemonFails", [](auto&) {}, selectEditor, "application_uninstall.error.inspect_failed", false, true},
        FailureCase{"UnknownCandidate", [](auto&) {},
                    [](auto& test) -> QCoro::Task<> { co_await test.uninstall().selectApplicationUninstallCandidate(Uuid::random()); },
                    "application_uninstall.error.candidate_missing", true, false},
        FailureCase{"TwoDropped", [](auto&) {},
                    [](auto& test) -> QCoro::Task<> {
                        co_await test.uninstall().acceptApplicationURLsForUninstall(twoURLs());
                    },
                    "application_uninstall.error.choose_one_application", true, false},
        FailureCase{"NotAnApplication", [](auto&) {}, dropViewer, "application_uninstall.error.not_an_application", true, false},
        FailureCase{"HandPickedMovedAway",
                    [](auto& test) {
                        // With the bundle known, the drop passes the check for being an
                        // application, and the failure comes from the later step that resolves it.
                        test.selection->bundles["/opt/Tools/Viewer.app"] = "com.example.viewer";
                        test.selection->resolveFailure = UserSelectedApplicationUninstallError::identityChanged;
                    },
                    dropViewer, "application_uninstall.error.identity_changed", false, false},
        // Aimed at, though the inspection never started (see below).
        FailureCase{"HandPickedWithoutTheDaemonsSupport",
                    [](auto& test) {
                        test.selection->bundles["/opt/Tools/Viewer.app"] = "com.example.viewer";
                        test.userSelectedInspection = false;
                        // The store learned at start what the daemon supports. Changing the flag
                        // alone would not reach it; validating again does.
                        awaitWithin(test.store->helper().validateHelper());
                    },
                    dropViewer, "application_uninstall.error.helper_unavailable", false, false},
        FailureCase{"ApplicationWithClones",
                    [](auto& test) {
                        // Known by the registration it came from, whose identifier is in another case.
                        auto editor = applicationRecord("Editor", "COM.EXAMPLE.EDITOR");
                        // An assertion that fails inside this lambda ends the lambda, not the
                        // test, which would then go on and fail at its own checks.
                        ASSERT_EQ(test.store->applications().importApplications({editor}, test.store->workspaces().workspaces()[0].id),
                                  std::make_pair(1, 0));
                        // The clone names the imported registration, not the listed application.
                        // The store has to go from Editor in the list to the registration by
                        // identifier, and from there to the clone by `sourceApplicationID`.
                        CloneProfile clone;
                        clone.id = Uuid::random();
                        clone.sourceApplicationID = editor.id;
                        clone.name = "Editor Work";
                        test.store->clones().publishClones({clone});
                    },
                    selectEditor, "application_uninstall.clones_retained.detail", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The daemon lacks the support before the store starts, so the request to choose an application
// should end at the installation prompt.
TEST_F(InspectionTest, AnUnavailableDaemonRaisesThePromptWithoutOpeningThePanel) {
    userSelectedInspection = false;
    startStore();
    // A trap for the panel: had it been opened, this failure would have come back and set an error
    // text. The absence of a text below is the proof that it stayed closed.
    selection->chosen = unexpected(UserSelectedApplicationUninstallError::notAnApplication);

    awaitWithin(uninstall().inspectUserSelectedApplication());

    EXPECT_TRUE(store->helper().isShowingInstallationPrompt());
    EXPECT_EQ(errorText(), std::nullopt);
}

// The dropped path is a link to an application in the list, with its identifier in another case.
// It must still be recognised and take the listed route, with the real path in the request.
TEST_F(InspectionTest, AHandPickedApplicationOfTheListIsInspectedAsListed) {
    auto linked = std::filesystem::path(folder.path().toStdString()) / "Linked.app";
    auto real = std::filesystem::path(folder.path().toStdString()) / "Real.app";
    // The directory and the link exist on disk because matching the two paths depends on following
    // a real link; made-up paths could not show it.
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, linked);
    catalog->installed.push_back(installedCandidate("Real", "com.example.real", real.string()));
    plans[real.string()] = applicationPlan(real.string(), "com.example.real");
    selection->bundles[linked.string()] = "COM.example.REAL";
    startStore();

    awaitWithin(uninstall().acceptApplicationURLsForUninstall(urls({linked.string()})));

    ASSERT_EQ(inspections.size(), 1u);
    EXPECT_EQ(inspections[0].first, HelperOperation::inspectApplicationUninstall);
    EXPECT_EQ(inspections[0].second.applicationPath, real.string());
    // Recognised as listed, the target keeps no bookmark, even though it arrived by being dropped.
    EXPECT_TRUE(std::holds_alternative<CatalogUninstallTarget>(uninstall().applicationUninstallTargetContext()->source));
}

// The application moved after it was picked. The request, the plan and the candidate all use the
// place where it is now, /opt/Viewer.app, not the path that was dropped.
TEST_F(InspectionTest, AHandPickedApplicationIsInspectedWhereItsBookmarkFindsItNow) {
    startStore();
    selection->bundles["/opt/Tools/Viewer.app"] = "com.example.viewer";
    selection->movedTo["/opt/Tools/Viewer.app"] = "/opt/Viewer.app";
    plans["/opt/Viewer.app"] = applicationPlan("/opt/Viewer.app", "com.example.viewer");

    awaitWithin(uninstall().acceptApplicationURLsForUninstall(viewerURL()));

    ASSERT_EQ(inspections.size(), 1u);
    EXPECT_EQ(inspections[0].second.applicationPath, "/opt/Viewer.app");
    EXPECT_EQ(uninstall().applicationUninstallInspection(), plans["/opt/Viewer.app"]);
    const auto& target = *uninstall().applicationUninstallTargetContext();
    EXPECT_EQ(target.candidate.applicationPath, "/opt/Viewer.app");
    // The source keeps the bookmark made from the dropped path, while the candidate above shows
    // the new one. The two paths differ on purpose.
    EXPECT_EQ(target.source, ApplicationUninstallTargetSource(UserSelectedUninstallTarget{bytesOf("/opt/Tools/Viewer.app")}));
}

// An inspection the daemon cannot serve yet still aims at its application, without the plan
// of the previous one, so that the inspection after the daemon's installation finds it.
TEST_F(InspectionTest, AnInspectionThatCannotStartAimsAtItsTargetWithoutAnotherPlan) {
    startStore();
    inspectListed();
    // The daemon is gone by the next inspection.
    client->script<HelperOperation::status>([](auto, auto) -> HelperReply<HelperOperation::status> {
        // From here on a status query reports that the daemon is not installed, and the store
        // finds out at the validation that follows.
        co_return unexpected(HelperClientError(HelperConnectionError::notInstalled));
    });
    awaitWithin(store->helper().validateHelper());

    EXPECT_FALSE(awaitWithin(uninstall().selectApplicationUninstallCandidate(listed("/Applications/Editor.app").id)));

    // Editor is the target although its inspection returned false. Keeping Mail here would make a
    // later inspection of the target pick the wrong application.
    EXPECT_EQ(uninstall().applicationUninstallTargetContext(),
              (ApplicationUninstallTargetContext{listed("/Applications/Editor.app"), CatalogUninstallTarget{}}));
    // Mail's plan has to go along with Mail as the target; otherwise its items would be shown, and
    // could be confirmed, under Editor's name.
    EXPECT_EQ(uninstall().applicationUninstallInspection(), std::nullopt);
    EXPECT_EQ(errorText(), text("application_uninstall.error.helper_unavailable"));
    EXPECT_TRUE(store->helper().isShowingInstallationPrompt());
}

// Dropped while the daemon could not inspect it, a hand-picked application is inspected once
// the daemon is installed, without being dropped again.
TEST_F(InspectionTest, AHandPickedApplicationDroppedBeforeTheDaemonCouldIsInspectedAfterItsInstallation) {
    userSelectedInspection = false;
    startStore();
    selection->bundles["/opt/Tools/Viewer.app"] = "com.example.viewer";
    plans["/opt/Tools/Viewer.app"] = applicationPlan("/opt/Tools/Viewer.app", "com.example.viewer");
    // The drop sends nothing to the daemon but leaves Viewer as the target, which is all the
    // inspection after the installation has to work from.
    awaitWithin(uninstall().acceptApplicationURLsForUninstall(viewerURL()));
    EXPECT_TRUE(inspections.empty());
    EXPECT_TRUE(store->helper().isShowingInstallationPrompt());

    userSelectedInspection = true;
    // Validation comes before the second inspection: until it has run, the store still believes
    // the daemon cannot inspect hand-picked applications, and would stop again.
    awaitWithin(store->helper().validateHelper());
    awaitWithin(uninstall().reinspectApplicationUninstallTarget());

    ASSERT_EQ(inspections.size(), 1u);
    EXPECT_EQ(inspections[0].first, HelperOperation::inspectUserSelectedApplicationUninstall);
    EXPECT_EQ(uninstall().applicationUninstallInspection(), plans["/opt/Tools/Viewer.app"]);
}

// As once written, a refresh that lost to a newer inspection put its older plan back: plan A
// showed for target B.
TEST_F(InspectionTest, ARefreshOvertakenByANewerInspectionDoesNotPutItsPlanBack) {
    startStore();
    inspectListed();
    plans["/Applications/Editor.app"] = applicationPlan("/Applications/Editor.app", "com.example.editor");
    // Slows down just the refresh of Mail, set after Mail's first inspection, so that Editor's
    // inspection starts and finishes while the refresh is waiting.
    inspectionDelays[mailPath] = 60ms;

    bool refreshed = false;
    startTask(uninstall().refreshApplicationUninstallInspection(), refreshed);
    EXPECT_TRUE(awaitWithin(uninstall().selectApplicationUninstallCandidate(listed("/Applications/Editor.app").id)));
    // A refresh that fails restores its old plan when it ends, so the checks have to come after
    // that moment. Earlier they would pass whatever the refresh did.
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, 5000));

    EXPECT_EQ(uninstall().applicationUninstallInspection(), plans["/Applications/Editor.app"]);
    EXPECT_EQ(uninstall().applicationUninstallTargetContext()->candidate.applicationPath, "/Applications/Editor.app");
}

// A refresh that gets no new plan must leave the user where they were, with the same plan, the
// same ticks and the same target.
TEST_F(InspectionTest, AFailedRefreshPutsThePlanAndSelectionBack) {
    startStore();
    auto plan = inspectListed();
    // Moves the selection away from the default. Restoring the plan with its default selection
    // would tick the cache again and be caught by the comparison below.
    uninstall().setApplicationUninstallItemSelection(itemOfKind(plan, Kind::cache).id, false);
    auto selected = uninstall().selectedApplicationUninstallItemIDs();
    // With no plan to hand out for Mail, the daemon's next answer is a failure.
    plans.erase(mailPath);

    EXPECT_FALSE(awaitWithin(uninstall().refreshApplicationUninstallInspection()));

    EXPECT_EQ(uninstall().applicationUninstallInspection(), plan);
    EXPECT_EQ(uninstall().selectedApplicationUninstallItemIDs(), selected);
    EXPECT_EQ(uninstall().applicationUninstallTargetContext()->candidate.applicationPath, mailPath);
}

// ---- The selection ----

TEST_F(InspectionTest, ItemClicksNeverDeselectTheApplication) {
    startStore();
    auto plan = inspectListed();
    const auto& cache = itemOfKind(plan, Kind::cache).id;
    const auto& preference = itemOfKind(plan, Kind::preference).id;

    // This and the unknown ID must both be ignored. The other two clicks act: {application, cache}
    // loses the cache and gains the preference, giving {application, preference}.
    uninstall().setApplicationUninstallItemSelection(protocol::applicationItemID, false);
    uninstall().setApplicationUninstallItemSelection("unknown", true);
    uninstall().setApplicationUninstallItemSelection(cache, false);
    uninstall().setApplicationUninstallItemSelection(preference, true);
    EXPECT_EQ(uninstall().selectedApplicationUninstallItemIDs(),
              (ApplicationUninstallSelection{protocol::applicationItemID, preference}));

    // A partly selected group becomes whole, then empty; the application stays.
    uninstall().applyApplicationUninstallItemSelection(plan.items);
    // The group was lacking the cache, so it counted as partly selected and the missing item was
    // added instead of the others being removed.
    EXPECT_EQ(uninstall().selectedApplicationUninstallItemIDs(),
              (ApplicationUninstallSelection{protocol::applicationItemID, cache, preference}));
    uninstall().applyApplicationUninstallItemSelection(plan.items);
    EXPECT_EQ(uninstall().selectedApplicationUninstallItemIDs(), ApplicationUninstallSelection{protocol::applicationItemID});
    // A group made of the application alone is already whole, so this click would empty it. The
    // application stays, which shows that the rule also holds for groups.
    uninstall().applyApplicationUninstallItemSelection({plan.items[0]});
    EXPECT_EQ(uninstall().selectedApplicationUninstallItemIDs(), ApplicationUninstallSelection{protocol::applicationItemID});

    uninstall().dismissApplicationUninstallInspection();
    // The ID was valid a moment ago, but with the plan dismissed there is nothing to select from,
    // and the click must not leave a stray ID behind.
    uninstall().setApplicationUninstallItemSelection(preference, true);
    EXPECT_TRUE(uninstall().selectedApplicationUninstallItemIDs().empty());
}

// IDs do not survive from one plan to the next, so the selection is matched by what an item is and
// where it lies.
TEST_F(InspectionTest, ARefreshCarriesTheSelectionOverByKindAndPath) {
    startStore();
    auto plan = inspectListed();
    // Both choices are the reverse of the default, so the result can come only from carrying them
    // over. Applying the default anew would give the application and the cache.
    uninstall().setApplicationUninstallItemSelection(itemOfKind(plan, Kind::cache).id, false);
    uninstall().setApplicationUninstallItemSelection(itemOfKind(plan, Kind::preference).id, true);
    // The next plan names every item anew; a log folder appeared, the preferences moved.
    auto next = applicationPlan();
    // These two items keep the kind and path they had before, which makes them the matches for the
    // cache left out and the preference ticked.
    next.items[1].path = itemOfKind(plan, Kind::cache).path;
    next.items[2].path = itemOfKind(plan, Kind::preference).path;
    next.items.push_back(planItem(Uuid::random().text(), Kind::log, "/home/ann/Library/Logs/com.example.mail"));
    // The same kind as the ticked preference but at another path: matching by kind alone would
    // select this one too.
    next.items.push_back(planItem(Uuid::random().text(), Kind::preference, "/home/ann/Library/Preferences/moved.plist"));
    plans[mailPath] = next;

    EXPECT_TRUE(awaitWithin(uninstall().refreshApplicationUninstallInspection()));

    EXPECT_EQ(uninstall().applicationUninstallInspection(), next);
    // The preference is found again under its new ID, the cache stays unticked, and the log folder
    // and the moved preference, which match nothing in the old plan, are not selected.
    EXPECT_EQ(uninstall().selectedApplicationUninstallItemIDs(),
              (ApplicationUninstallSelection{protocol::applicationItemID, next.items[2].id}));
}

}  // namespace
}  // namespace velmar::app::testing
