#include "helper/service/OperationCancellationRegistry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

class OperationCancellationRegistryTest : public ::testing::Test {
protected:
    // Fills the pending cancels up to the limit with ids that never run.
    std::vector<Uuid> cancelIdleOperations(std::size_t count) {
        std::vector<Uuid> ids;
        for (std::size_t i = 0; i < count; ++i) {
            ids.push_back(Uuid::random());
            registry.cancel(ids.back());
        }
        return ids;
    }

    OperationCancellationRegistry registry;
    Uuid operation = Uuid::random();
};

TEST_F(OperationCancellationRegistryTest, CancelBeforeRegisterIsSeenAtTheFirstCheck) {
    registry.cancel(operation);
    registry.registerOperation(operation);
    EXPECT_TRUE(registry.isCancelled(operation));
    EXPECT_EQ(registry.activeOperationIDs(), std::set<Uuid>{operation});
}

TEST_F(OperationCancellationRegistryTest, FinishConsumesTheCancelSoAReusedIdStartsUncancelled) {
    registry.registerOperation(operation);
    registry.cancel(operation);
    EXPECT_TRUE(registry.isCancelled(operation));
    registry.finish(operation);
    EXPECT_TRUE(registry.activeOperationIDs().empty());

    registry.registerOperation(operation);
    EXPECT_FALSE(registry.isCancelled(operation));
}

TEST_F(OperationCancellationRegistryTest, CancelOfAnotherIdleIdAtTheLimitDropsStaleCancelsButKeepsRunningOnes) {
    Uuid running = Uuid::random();
    registry.registerOperation(running);
    registry.cancel(running);
    auto stale = cancelIdleOperations(OperationCancellationRegistry::staleCancellationLimit - 1);

    registry.cancel(operation);

    EXPECT_TRUE(registry.isCancelled(operation));
    EXPECT_TRUE(registry.isCancelled(running));
    for (const auto& id : stale) EXPECT_FALSE(registry.isCancelled(id));
}

TEST_F(OperationCancellationRegistryTest, CancelOfARunningIdAtTheLimitDropsNothing) {
    auto stale = cancelIdleOperations(OperationCancellationRegistry::staleCancellationLimit);
    registry.registerOperation(operation);

    registry.cancel(operation);

    EXPECT_TRUE(registry.isCancelled(operation));
    for (const auto& id : stale) EXPECT_TRUE(registry.isCancelled(id));
}

TEST_F(OperationCancellationRegistryTest, BelowTheLimitStaleCancelsAreKept) {
    auto stale = cancelIdleOperations(OperationCancellationRegistry::staleCancellationLimit - 1);
    registry.cancel(operation);
    for (const auto& id : stale) EXPECT_TRUE(registry.isCancelled(id));
}

TEST_F(OperationCancellationRegistryTest, QuarantinedOperationStaysActiveUntilItsProcessIsGone) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) ::pause();
    }
    registry.registerOperation(operation);
    registry.cancel(operation);
    registry.quarantine(operation, child);

    registry.finish(operation);
    EXPECT_EQ(registry.activeOperationIDs(), std::set<Uuid>{operation});
    EXPECT_TRUE(registry.isCancelled(operation));

    ::kill(child, SIGKILL);
    testing::waitForExit(child);

    EXPECT_TRUE(registry.activeOperationIDs().empty());
    EXPECT_FALSE(registry.isCancelled(operation));
    // Released for good: a new run of the same id finishes normally.
    registry.registerOperation(operation);
    registry.finish(operation);
    EXPECT_TRUE(registry.activeOperationIDs().empty());
}

TEST_F(OperationCancellationRegistryTest, AProcessThatCannotBeSignalledCountsAsAlive) {
    auto user = testing::testUser();
    ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
    // As an unprivileged user, probing init fails with EPERM, not ESRCH.
    int status = testing::runAsUser(*user, [&] {
        OperationCancellationRegistry registry;
        registry.quarantine(operation, 1);
        return registry.activeOperationIDs() == std::set<Uuid>{operation} ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace velmar::helper
