// After the user went to grant Full Disk Access: the plan that needed it is inspected again
// when the application becomes active, once, and only while it is still the plan on screen;
// a hand-picked target is inspected again once a new daemon can do it.
#include <gtest/gtest.h>

#include <QTest>
#include <qcoro/qcorotimer.h>

#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using Feedback = ApplicationUninstallAuthorizationFeedback;

constexpr std::int64_t build = 7;

// A re-inspection publishes `nextPlan` through the store after a pause, unless it fails.
struct ScriptedPlanning final : ApplicationUninstallPlanning {
    VelmarStore* store = nullptr;
    bool executing = false;
    bool succeeds = true;
    std::optional<protocol::InspectApplicationUninstallResponse> nextPlan;
    int refreshes = 0;
    std::vector<ApplicationUninstallTargetContext> inspected;

    bool isExecutingApplicationUninstall() const override { return executing; }
    QCoro::Task<bool> refreshApplicationUninstallInspection() override {
        ++refreshes;
        co_await QCoro::sleepFor(1ms);
        if (!succeeds) co_return false;
        store->uninstall().setApplicationUninstallInspection(nextPlan);
        co_return true;
    }
    QCoro::Task<bool> inspectApplicationUninstallTarget(ApplicationUninstallTargetContext target) override {
        inspected.push_back(std::move(target));
        co_return succeeds;
    }
};

protocol::InspectApplicationUninstallResponse mailPlan(bool needsDiskAccess) {
    protocol::InspectApplicationUninstallResponse plan;
    plan.planID = Uuid::random();
    plan.application = {"com.example.mail", "Mail", "16", "/Applications/Mail.app"};
    plan.items.push_back({protocol::applicationItemID, ApplicationUninstallItemKind::application, "/Applications/Mail.app"});
    protocol::ApplicationUninstallPlanItem cache{"3f1c", ApplicationUninstallItemKind::cache, "/home/ann/Library/Caches/Mail"};
    cache.sizeState = needsDiskAccess ? protocol::ApplicationUninstallItemSizeState::diskAccessRequired
                                      : protocol::ApplicationUninstallItemSizeState::available;
    plan.items.push_back(cache);
    return plan;
}

// A store showing a plan of Mail one of whose items needed disk access, with the feedback
// of a pane that would not open still shown.
class PermissionRecheckTest : public ::testing::Test, public StoreFixture {
public:
    std::shared_ptr<ScriptedPlanning> planning = std::make_shared<ScriptedPlanning>();
    std::unique_ptr<VelmarStore> store;
    protocol::InspectApplicationUninstallResponse plan = mailPlan(true);
    bool userSelectedInspection = true;  // the daemon can inspect a hand-picked application
    bool validated = false;

    void SetUp() override {
        moreServices = [this](StoreServices& services) {
            services.applicationUninstallPlanning = planning;
            services.requiredHelperBuild = build;
            services.helperRequests = HelperRequests([this]() -> QCoro::Task<HelperResult<protocol::HelperStatusResponse>> {
                auto status = capableHelperStatus(build);
                if (!userSelectedInspection)
                    std::erase(*status.capabilities, protocol::HelperCapability::userSelectedApplicationUninstallPlanning);
                validated = true;
                co_return status;
            });
        };
    }

    void startStore() {
        store = makeStore();
        planning->store = store.get();
        ASSERT_TRUE(QTest::qWaitFor([&] { return validated; }, 5000));
        store->uninstall().setApplicationUninstallInspection(plan);
        store->uninstall().setApplicationUninstallAuthorizationFeedback(Feedback::settingsUnavailable);
    }

    ApplicationUninstallPermissionRefreshContext remembered() const {
        return {plan.planID, plan.application.applicationPath, plan.application.bundleIdentifier};
    }
};

struct ResumeCase {
    const char* name;
    std::function<void(PermissionRecheckTest&, ApplicationUninstallPermissionRefreshContext&)> change;
    bool inspectedAgain;
};

class ResumeTest : public PermissionRecheckTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, InspectsAgainOnlyThePlanThatWaitedForAccess) {
    startStore();
    auto context = remembered();
    GetParam().change(*this, context);
    store->uninstall().setPendingApplicationUninstallPermissionRefresh(context);
    planning->nextPlan = mailPlan(false);

    awaitWithin(store->refreshAfterActivation());

    EXPECT_EQ(planning->refreshes, GetParam().inspectedAgain ? 1 : 0);
    EXPECT_EQ(store->uninstall().pendingApplicationUninstallPermissionRefresh(), std::nullopt);
    EXPECT_EQ(store->uninstall().applicationUninstallAuthorizationFeedback(),
              GetParam().inspectedAgain ? std::nullopt : std::optional(Feedback::settingsUnavailable));
}

INSTANTIATE_TEST_SUITE_P(
    Contexts, ResumeTest,
    ::testing::Values(
        ResumeCase{"SamePlan", [](auto&, auto&) {}, true},
        ResumeCase{"IdentifierInOtherCase", [](auto&, auto& context) { context.bundleIdentifier = "COM.Example.MAIL"; },
                   true},
        ResumeCase{"PathInOtherCase", [](auto&, auto& context) { context.applicationPath = "/Applications/mail.app"; },
                   false},
        ResumeCase{"AnotherPlan", [](auto&, auto& context) { context.planID = Uuid::random(); }, false},
        ResumeCase{"WhileExecuting", [](auto& test, auto&) { test.planning->executing = true; }, false},
        ResumeCase{"NoPlanShown", [](auto& test, auto&) { test.store->uninstall().setApplicationUninstallInspection(std::nullopt); },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FeedbackCase {
    const char* name;
    std::optional<bool> nextPlanNeedsDiskAccess;  // none: no plan after the inspection
    bool succeeds;
    std::optional<Feedback> feedback;
};

class ResumeFeedbackTest : public PermissionRecheckTest, public ::testing::WithParamInterface<FeedbackCase> {};

TEST_P(ResumeFeedbackTest, TellsWhetherAccessIsStillRequired) {
    startStore();
    store->uninstall().setPendingApplicationUninstallPermissionRefresh(remembered());
    if (GetParam().nextPlanNeedsDiskAccess) planning->nextPlan = mailPlan(*GetParam().nextPlanNeedsDiskAccess);
    planning->succeeds = GetParam().succeeds;

    awaitWithin(store->uninstall().resumeApplicationUninstallAfterPermissionGrant());

    EXPECT_EQ(planning->refreshes, 1);
    EXPECT_EQ(store->uninstall().applicationUninstallAuthorizationFeedback(), GetParam().feedback);
}

INSTANTIATE_TEST_SUITE_P(Inspections, ResumeFeedbackTest,
                         ::testing::Values(FeedbackCase{"StillRequired", true, true, Feedback::accessStillRequired},
                                           FeedbackCase{"Granted", false, true, std::nullopt},
                                           FeedbackCase{"NoPlanAfterwards", std::nullopt, true, std::nullopt},
                                           FeedbackCase{"InspectionFailed", false, false, Feedback::settingsUnavailable}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PermissionRecheckTest, AnActivationDuringTheInspectionFindsNothingToResume) {
    startStore();
    store->uninstall().setPendingApplicationUninstallPermissionRefresh(remembered());
    planning->nextPlan = mailPlan(true);

    bool firstDone = false;
    [](VelmarStore& store, bool& done) -> QCoro::Task<> {
        co_await store.refreshAfterActivation();
        done = true;
    }(*store, firstDone);
    ASSERT_FALSE(firstDone);
    awaitWithin(store->refreshAfterActivation());
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone; }, 5000));

    EXPECT_EQ(planning->refreshes, 1);
    EXPECT_EQ(store->uninstall().applicationUninstallAuthorizationFeedback(), Feedback::accessStillRequired);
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
    startStore();
    if (!GetParam().planShown) store->uninstall().setApplicationUninstallInspection(std::nullopt);
    std::optional<ApplicationUninstallTargetContext> target;
    if (GetParam().source) {
        InstalledApplicationCandidate mail{Uuid::random(), "/Applications/Mail.app", "Mail", "Mail", "com.example.mail", "16"};
        target = ApplicationUninstallTargetContext{mail, *GetParam().source};
    }
    store->uninstall().setApplicationUninstallTargetContext(target);

    awaitWithin(store->uninstall().reinspectApplicationUninstallTarget());

    EXPECT_EQ(planning->inspected,
              GetParam().inspected ? std::vector{*target} : std::vector<ApplicationUninstallTargetContext>{});
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReinspectTest,
    ::testing::Values(
        ReinspectCase{"HandPicked", false, UserSelectedUninstallTarget{bytesOf("/Applications/Mail.app")}, true, true},
        ReinspectCase{"PlanShown", true, UserSelectedUninstallTarget{bytesOf("/Applications/Mail.app")}, true, false},
        ReinspectCase{"FromTheList", false, CatalogUninstallTarget{}, true, false},
        ReinspectCase{"NoTarget", false, std::nullopt, true, false},
        ReinspectCase{"DaemonCannotInspectHandPicked", false, UserSelectedUninstallTarget{bytesOf("/Applications/Mail.app")},
                      false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app::testing
