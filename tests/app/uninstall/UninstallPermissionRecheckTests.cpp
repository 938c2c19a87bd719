// After the user went to grant Full Disk Access: the plan that needed it is inspected again
// when the application becomes active, once, and only while it is still the plan on screen;
// a hand-picked target is inspected again once a new daemon can do it.
#include "tests/app/uninstall/UninstallStoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using Feedback = ApplicationUninstallAuthorizationFeedback;

// Only the second item's size state depends on the argument, so applicationPlan() has to supply at
// least two items. The argument thus decides whether an inspection that returns this plan still
// reports missing access.
protocol::InspectApplicationUninstallResponse mailPlan(bool needsDiskAccess) {
    auto plan = applicationPlan();
    plan.items[1].sizeState = needsDiskAccess ? protocol::ApplicationUninstallItemSizeState::diskAccessRequired
                                              : protocol::ApplicationUninstallItemSizeState::available;
    return plan;
}

// Answers the settings as told.
struct SwitchableGuide final : ApplicationUninstallPrivacyAccessGuiding {
    bool opens = true;
    int opened = 0;
    bool openPrivacySettings() override {
        ++opened;
        return opens;
    }
    bool revealCleanupComponent() override { return true; }
};

// A store showing a plan of Mail one of whose items needed disk access, with the feedback
// of a pane that would not open still shown.
class PermissionRecheckTest : public UninstallStoreTest {
public:
    protocol::InspectApplicationUninstallResponse plan = mailPlan(true);
    // Shared with the store through extraServices(), so a test can still change `opens` after the
    // store has been built.
    std::shared_ptr<SwitchableGuide> guide = std::make_shared<SwitchableGuide>();

    void extraServices(StoreServices& services) override { services.applicationUninstallPrivacyAccessGuide = guide; }

    // Order matters here. The plan is scripted before the inspection that puts it on screen, and
    // that inspection is then erased from the log, so tests count just the later ones. The
    // feedback comes last because an inspection clears it as it starts. It acts as a marker: if
    // settingsUnavailable is still there at the end, nothing touched it.
    void startWithPlan() {
        plans[mailPath] = plan;
        startStore();
        inspectListed();
        inspections.clear();
        uninstall().setApplicationUninstallAuthorizationFeedback(Feedback::settingsUnavailable);
    }

    // Reads the fixture's `plan`, so it matches the plan on screen as long as a test changes
    // `plan` before startWithPlan() and not after.
    ApplicationUninstallPermissionRefreshContext remembered() const {
        return {plan.planID, plan.application.applicationPath, plan.application.bundleIdentifier};
    }
};

// `change` receives both the fixture and the context, so a case can alter either what was
// remembered or what the store shows.
struct ResumeCase {
    const char* name;
    std::function<void(PermissionRecheckTest&, ApplicationUninstallPermissionRefreshContext&)> change;
    bool inspectedAgain;
};

class ResumeTest : public PermissionRecheckTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, InspectsAgainOnlyThePlanThatWaitedForAccess) {
    startWithPlan();
    auto context = remembered();
    GetParam().change(*this, context);
    uninstall().setPendingApplicationUninstallPermissionRefresh(context);
    // From here on an inspection would find access granted. An inspected case therefore ends
    // without feedback, while a skipped one keeps the marker set by startWithPlan().
    plans[mailPath] = mailPlan(false);

    awaitWithin(store->refreshAfterActivation());

    EXPECT_EQ(inspections.size(), GetParam().inspectedAgain ? 1u : 0u);
    // The context is used up in both outcomes. A mismatch drops it as well, so a later activation
    // can't pick it up.
    EXPECT_EQ(uninstall().pendingApplicationUninstallPermissionRefresh(), std::nullopt);
    EXPECT_EQ(uninstall().applicationUninstallAuthorizationFeedback(),
              GetParam().inspectedAgain ? std::nullopt : std::optional(Feedback::settingsUnavailable));
}

// The two cases that change only letters set the comparison rules: bundle identifiers match
// regardless of case, so COM.Example.MAIL still resumes, while paths must match exactly, so
// mail.app in place of Mail.app does not.
INSTANTIATE_TEST_SUITE_P(
    Contexts, ResumeTest,
    ::testing::Values(
        ResumeCase{"SamePlan", [](auto&, auto&) {}, true},
        ResumeCase{"IdentifierInOtherCase", [](auto&, auto& context) { context.bundleIdentifier = "COM.Example.MAIL"; },
                   true},
        ResumeCase{"PathInOtherCase", [](auto&, auto& context) { context.applicationPath = "/Applications/mail.app"; },
                   false},
        ResumeCase{"AnotherPlan", [](auto&, auto& context) { context.planID = Uuid::random(); }, false},
        ResumeCase{"NoPlanShown", [](auto& test, auto&) { test.uninstall().setApplicationUninstallInspection(std::nullopt); },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PermissionRecheckTest, NothingIsInspectedAgainWhileAnUninstallExecutes) {
    plan = mailPlan(false);
    startWithPlan();
    // The delay keeps the execution suspended while the activation is handled, and the failure
    // scripted next ends the run without an uninstall having taken place.
    quitDelay = 50ms;
    quitAnswer = unexpected(HelperClientError(protocol::HelperFailure{protocol::HelperErrorCode::uninstallFailed, "busy"}));
    bool executed = false;
    // The coroutine takes its references as parameters because captures would die with the
    // temporary lambda at the end of this statement, while the coroutine is still suspended. A
    // QCoro task starts running at once, so the execution is already under way when the call
    // returns.
    [](ApplicationUninstallStore& uninstall, bool& done) -> QCoro::Task<> {
        co_await uninstall.executeApplicationUninstall();
        done = true;
    }(uninstall(), executed);
    ASSERT_TRUE(uninstall().isExecutingApplicationUninstall());
    uninstall().setPendingApplicationUninstallPermissionRefresh(remembered());

    awaitWithin(store->refreshAfterActivation());
    // Waiting for the end keeps `executed` alive for as long as the coroutine may write to it, and
    // lets the check below also cover an inspection started once the execution is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return executed; }, 5000));

    EXPECT_TRUE(inspections.empty());
    // The context is dropped and not kept until the execution ends, so no later activation resumes
    // it.
    EXPECT_EQ(uninstall().pendingApplicationUninstallPermissionRefresh(), std::nullopt);
}

struct FeedbackCase {
    const char* name;
    std::optional<bool> nextPlanNeedsDiskAccess;  // none: the inspection fails
    std::optional<Feedback> feedback;
};

class ResumeFeedbackTest : public PermissionRecheckTest, public ::testing::WithParamInterface<FeedbackCase> {};

TEST_P(ResumeFeedbackTest, TellsWhetherAccessIsStillRequired) {
    startWithPlan();
    uninstall().setPendingApplicationUninstallPermissionRefresh(remembered());
    // Without a scripted plan for the path the inspection fails, which is how the case with no
    // value is produced.
    if (GetParam().nextPlanNeedsDiskAccess)
        plans[mailPath] = mailPlan(*GetParam().nextPlanNeedsDiskAccess);
    else
        plans.erase(mailPath);

    awaitWithin(uninstall().resumeApplicationUninstallAfterPermissionGrant());

    // A failed inspection is logged too, so the count is one in all three cases. The feedback
    // alone tells them apart, and none of them may keep the settingsUnavailable that
    // startWithPlan() left.
    EXPECT_EQ(inspections.size(), 1u);
    EXPECT_EQ(uninstall().applicationUninstallAuthorizationFeedback(), GetParam().feedback);
}

INSTANTIATE_TEST_SUITE_P(Inspections, ResumeFeedbackTest,
                         ::testing::Values(FeedbackCase{"StillRequired", true, Feedback::accessStillRequired},
                                           FeedbackCase{"Granted", false, std::nullopt},
                                           // The inspection cleared the feedback as it started.
                                           FeedbackCase{"InspectionFailed", std::nullopt, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PermissionRecheckTest, AnActivationDuringTheInspectionFindsNothingToResume) {
    startWithPlan();
    uninstall().setPendingApplicationUninstallPermissionRefresh(remembered());
    // Set after startWithPlan() so that only the resumed inspection is slow. The scripted plan
    // still needs access, which is why the test ends with accessStillRequired.
    inspectionDelays[mailPath] = 20ms;

    bool firstDone = false;
    [](VelmarStore& store, bool& done) -> QCoro::Task<> {
        co_await store.refreshAfterActivation();
        done = true;
    }(*store, firstDone);
    ASSERT_FALSE(firstDone);
    // The first activation is still waiting for its inspection. This one returns without a second
    // inspection because the context was already taken when the first began, not when it finished.
    awaitWithin(store->refreshAfterActivation());
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone; }, 5000));

    EXPECT_EQ(inspections.size(), 1u);
    EXPECT_EQ(uninstall().applicationUninstallAuthorizationFeedback(), Feedback::accessStillRequired);
}

struct SettingsCase {
    const char* name;
    bool opens;
    bool planNeedsDiskAccess;
    std::optional<Feedback> feedback;
    bool remembered;
};

class OpenSettingsTest : public PermissionRecheckTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(OpenSettingsTest, RemembersThePlanOnlyWhenTheSettingsOpenedForIt) {
    plan = mailPlan(GetParam().planNeedsDiskAccess);
    startWithPlan();
    // An empty context stands in for an older one. Each case has to replace or clear it, so a call
    // that left the pending context alone would fail the last check.
    uninstall().setPendingApplicationUninstallPermissionRefresh(ApplicationUninstallPermissionRefreshContext{});
    guide->opens = GetParam().opens;

    EXPECT_EQ(uninstall().openApplicationUninstallPrivacySettings(), GetParam().opens);

    // The marker from startWithPlan() is settingsUnavailable, so no feedback means that opening
    // the settings cleared it. When the pane does not open, the same value is expected to remain.
    EXPECT_EQ(uninstall().applicationUninstallAuthorizationFeedback(), GetParam().feedback);
    EXPECT_EQ(uninstall().pendingApplicationUninstallPermissionRefresh(),
              GetParam().remembered ? std::optional(remembered()) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OpenSettingsTest,
    ::testing::Values(SettingsCase{"PlanNeedsAccess", true, true, std::nullopt, true},
                      SettingsCase{"PlanNeedsNoAccess", true, false, std::nullopt, false},
                      SettingsCase{"PaneMissing", false, true, Feedback::settingsUnavailable, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivacyAccessGuideTest, ThisDesktopHasNoPaneAndShowsTheComponentOnlyWhenItIsThere) {
    std::vector<std::filesystem::path> revealed;
    bool exists = false;
    // Both callbacks capture by reference, so setting `exists` later changes what the same guide
    // finds, without building a new one.
    ApplicationUninstallPrivacyAccessGuide guide([&](const auto& url) { revealed.push_back(url); },
                                                 [&](const auto&) { return exists; }, "/Library/PrivilegedHelperTools/VelmarHelper");

    EXPECT_FALSE(guide.openPrivacySettings());
    EXPECT_FALSE(guide.revealCleanupComponent());
    // A missing component must not reach the reveal callback at all; returning false alone would
    // not be enough.
    EXPECT_TRUE(revealed.empty());
    exists = true;
    EXPECT_TRUE(guide.revealCleanupComponent());
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{"/Library/PrivilegedHelperTools/VelmarHelper"});
}

struct ReinspectCase {
    const char* name;
    bool planShown;
    std::optional<ApplicationUninstallTargetSource> source;  // none: no target
    bool userSelectedInspection;
    bool inspected;
};

class ReinspectTest : public PermissionRecheckTest, public ::testing::WithParamInterface<ReinspectCase> {};

TEST_P(ReinspectTest, InspectsAHandPickedTargetOnceTheDaemonCan) {
    userSelectedInspection = GetParam().userSelectedInspection;
    startWithPlan();
    // startWithPlan() always asks for an inspection, so the cases with no plan on screen have to
    // take it away again.
    if (!GetParam().planShown) uninstall().setApplicationUninstallInspection(std::nullopt);
    std::optional<ApplicationUninstallTargetContext> target;
    if (GetParam().source) target = ApplicationUninstallTargetContext{listed(mailPath), *GetParam().source};
    // Set even when empty, so that a target left by the inspection in startWithPlan() can't decide
    // the case.
    uninstall().setApplicationUninstallTargetContext(target);

    awaitWithin(uninstall().reinspectApplicationUninstallTarget());

    ASSERT_EQ(inspections.size(), GetParam().inspected ? 1u : 0u);
    if (GetParam().inspected) {
        // The operation matters as much as the count: a hand-picked target has to go through the
        // user-selected inspection and not the one for listed applications.
        EXPECT_EQ(inspections[0].first, HelperOperation::inspectUserSelectedApplicationUninstall);
        EXPECT_EQ(inspections[0].second.applicationPath, mailPath);
    }
}

// The first row meets all conditions and each later row breaks exactly one of them: a plan is
// already shown, the target came from the catalog, there is no target, or the daemon lacks the
// operation.
INSTANTIATE_TEST_SUITE_P(
    Targets, ReinspectTest,
    ::testing::Values(ReinspectCase{"HandPicked", false, UserSelectedUninstallTarget{bytesOf(mailPath)}, true, true},
                      ReinspectCase{"PlanShown", true, UserSelectedUninstallTarget{bytesOf(mailPath)}, true, false},
                      ReinspectCase{"FromTheList", false, CatalogUninstallTarget{}, true, false},
                      ReinspectCase{"NoTarget", false, std::nullopt, true, false},
                      ReinspectCase{"DaemonCannotInspectHandPicked", false, UserSelectedUninstallTarget{bytesOf(mailPath)},
                                    false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app::testing
