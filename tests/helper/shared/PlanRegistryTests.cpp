// The plan registries: expiry on an injected wall clock, plans filed per user, purging.
#include "helper/shared/DeletionPlans.h"

#include <gtest/gtest.h>

namespace velmar::helper {
namespace {

using Outcome = PlanLookupOutcome;

// A registry whose clock the test moves.
struct ClockedRegistry {
    // Starting at 1000 gives a plan added at once createdAt 1000 and expiresAt 1300, the numbers
    // the first test spells out.
    double seconds = 1000;
    // The lambda captures this and reads seconds on every call, so a test moves time by assigning
    // the member. A copied or moved ClockedRegistry would go on reading the original's seconds.
    CloneDeletionPlanRegistry registry{[this] { return Timestamp{seconds}; }};

    Uuid add(std::uint32_t user) {
        // The registry makes the ID and both times and hands them over as a stamp; the callback
        // only copies them into the plan. The ID is read from the plan that registerPlan returns.
        return registry
            .registerPlan(user,
                          [&](const PlanStamp& stamp) {
                              CloneDeletionPlan plan;
                              plan.planID = stamp.planID;
                              plan.userID = user;
                              plan.createdAt = stamp.createdAt;
                              plan.expiresAt = stamp.expiresAt;
                              return plan;
                          })
            .planID;
    }
};

TEST(PlanRegistry, APlanLivesThreeHundredSecondsAndIsReportedExpiredOnce) {
    ClockedRegistry clocked;
    const auto id = clocked.add(501);
    auto found = clocked.registry.lookup(501, id);
    ASSERT_EQ(found.outcome, Outcome::found);
    EXPECT_EQ(found.plan->createdAt.secondsSinceReferenceDate, 1000);
    EXPECT_EQ(found.plan->expiresAt.secondsSinceReferenceDate, 1300);

    clocked.seconds = 1299.999;
    EXPECT_EQ(clocked.registry.lookup(501, id).outcome, Outcome::found);  // a lookup does not extend it
    // The end is exclusive: a plan is already gone when the clock equals expiresAt, not first when
    // it has passed it.
    clocked.seconds = 1300;
    EXPECT_EQ(clocked.registry.lookup(501, id).outcome, Outcome::expired);
    // Reporting the expiry also dropped the plan, so the second lookup no longer knows the ID and
    // the user has no entry left.
    EXPECT_EQ(clocked.registry.lookup(501, id).outcome, Outcome::missing);
    EXPECT_TRUE(clocked.registry.userIDs().empty());
}

TEST(PlanRegistry, AnotherUsersPlanIsMissingAndStaysForItsOwner) {
    ClockedRegistry clocked;
    const auto id = clocked.add(501);
    EXPECT_EQ(clocked.registry.lookup(502, id).outcome, Outcome::missing);
    EXPECT_FALSE(clocked.registry.take(502, id));
    EXPECT_EQ(clocked.registry.lookup(501, id).outcome, Outcome::found);
}

// Registered at the same moment, so only the order tells the oldest; another user's plans
// are not touched.
TEST(PlanRegistry, AUsersNewPlanPastTheFewKeptReplacesItsOldest) {
    ClockedRegistry clocked;
    const auto others = clocked.add(502);
    std::vector<Uuid> ids;
    // Two more than the limit, so exactly the first two IDs, indexes 0 and 1, are pushed out.
    for (std::size_t i = 0; i < CloneDeletionPlanRegistry::maximumPlansPerUser + 2; ++i) ids.push_back(clocked.add(501));

    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(clocked.registry.lookup(501, ids[i]).outcome, i < 2 ? Outcome::missing : Outcome::found) << i;
    EXPECT_EQ(clocked.registry.lookup(502, others).outcome, Outcome::found);
}

TEST(PlanRegistry, UsingItForOneUserPurgesEveryUsersExpiredPlans) {
    ClockedRegistry clocked;
    clocked.add(501);
    clocked.seconds += 200;
    const auto younger = clocked.add(502);
    clocked.add(503);
    clocked.seconds += 150;  // 501's plan has expired, the others not
    // The clock stands at 1350: the first plan ended at 1300, the other two end at 1500. The
    // lookup finds nothing for its random ID, yet it still purges the plan of another user.
    EXPECT_EQ(clocked.registry.lookup(503, Uuid::random()).outcome, Outcome::missing);
    EXPECT_EQ(clocked.registry.userIDs(), (std::vector<std::uint32_t>{502, 503}));

    // 1550 is past 1500, and this time registering a plan does the purging.
    clocked.seconds += 200;
    clocked.add(504);
    EXPECT_EQ(clocked.registry.userIDs(), (std::vector<std::uint32_t>{504}));
    EXPECT_EQ(clocked.registry.lookup(502, younger).outcome, Outcome::missing);
}

TEST(PlanRegistry, TakeGivesAPlanOnceAndNeverAnExpiredOne) {
    ClockedRegistry clocked;
    const auto first = clocked.add(501);
    const auto second = clocked.add(501);
    auto taken = clocked.registry.take(501, first);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->planID, first);
    EXPECT_FALSE(clocked.registry.take(501, first));
    EXPECT_FALSE(clocked.registry.take(501, Uuid::random()));
    EXPECT_EQ(clocked.registry.lookup(501, second).outcome, Outcome::found);

    // 1300 is the exact expiry. take has no separate answer for an expired plan; it gives nothing,
    // and the plan is dropped as well.
    clocked.seconds += 300;
    EXPECT_FALSE(clocked.registry.take(501, second));
    EXPECT_TRUE(clocked.registry.userIDs().empty());
}

TEST(PlanRegistry, ValidityFollowsTheWallClockBothWays) {
    ClockedRegistry clocked;
    const auto id = clocked.add(501);
    clocked.seconds -= 1000;  // set back: the plan lives longer
    // Registering at time 0 leaves 501's plan alone, because its expiry stays fixed at 1300. The
    // later step to 1301 passes it.
    clocked.add(502);
    EXPECT_EQ(clocked.registry.lookup(501, id).outcome, Outcome::found);
    clocked.seconds += 1000 + 301;  // set forward past the expiry
    EXPECT_EQ(clocked.registry.lookup(501, id).outcome, Outcome::expired);
}

}  // namespace
}  // namespace velmar::helper
