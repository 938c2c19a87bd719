/*
 * Tests the record of running and cancelled operations, keyed by user id and operation id
 * together. A cancel may come before, during or without a run; the tests follow it through
 * registering, finishing, the pruning of idle cancels at a limit, and quarantine, where a live
 * process keeps an operation active after it finished.
 */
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
    std::vector<OperationKey> cancelIdleOperations(std::size_t count) {
        std::vector<OperationKey> ids;
        for (std::size_t i = 0; i < count; ++i) {
            // The ids are never registered, so the registry sees cancels without a running
            // operation, the kind that pruning may drop.
            ids.push_back({owner, Uuid::random()});
            registry.cancel(ids.back());
        }
        return ids;
    }

    static constexpr uid_t owner = 1001;
    OperationCancellationRegistry registry;
    OperationKey operation{owner, Uuid::random()};
};

// A cancel can overtake its own operation, so registering must keep a cancel that is already
// recorded.
TEST_F(OperationCancellationRegistryTest, CancelBeforeRegisterIsSeenAtTheFirstCheck) {
    registry.cancel(operation);
    registry.registerOperation(operation);
    EXPECT_TRUE(registry.isCancelled(operation));
    EXPECT_EQ(registry.activeOperationIDs(owner), std::set<Uuid>{operation.operationID});
}

TEST_F(OperationCancellationRegistryTest, FinishConsumesTheCancelSoAReusedIdStartsUncancelled) {
    registry.registerOperation(operation);
    registry.cancel(operation);
    EXPECT_TRUE(registry.isCancelled(operation));
    registry.finish(operation);
    EXPECT_TRUE(registry.activeOperationIDs(owner).empty());

    registry.registerOperation(operation);
    EXPECT_FALSE(registry.isCancelled(operation));
}

TEST_F(OperationCancellationRegistryTest, CancelOfAnotherIdleIdAtTheLimitDropsStaleCancelsButKeepsRunningOnes) {
    OperationKey running{owner, Uuid::random()};
    registry.registerOperation(running);
    registry.cancel(running);
    // One running cancel plus limit - 1 idle ones fill the registry exactly to the limit, so the
    // next cancel of an idle id triggers the pruning.
    auto stale = cancelIdleOperations(OperationCancellationRegistry::staleCancellationLimit - 1);

    registry.cancel(operation);

    EXPECT_TRUE(registry.isCancelled(operation));
    EXPECT_TRUE(registry.isCancelled(running));
    for (const auto& id : stale) EXPECT_FALSE(registry.isCancelled(id));
}

TEST_F(OperationCancellationRegistryTest, CancelOfARunningIdAtTheLimitDropsNothing) {
    // The idle cancels alone reach the limit. Cancelling a registered id then adds one more
    // without pruning, so the limit is not a hard cap on the number of entries.
    auto stale = cancelIdleOperations(OperationCancellationRegistry::staleCancellationLimit);
    registry.registerOperation(operation);

    registry.cancel(operation);

    EXPECT_TRUE(registry.isCancelled(operation));
    for (const auto& id : stale) EXPECT_TRUE(registry.isCancelled(id));
}

TEST_F(OperationCancellationRegistryTest, BelowTheLimitStaleCancelsAreKept) {
    // The next cancel finds limit - 1 entries, one short of the threshold, and brings the count to
    // the limit without dropping any.
    auto stale = cancelIdleOperations(OperationCancellationRegistry::staleCancellationLimit - 1);
    registry.cancel(operation);
    for (const auto& id : stale) EXPECT_TRUE(registry.isCancelled(id));
}

TEST_F(OperationCancellationRegistryTest, QuarantinedOperationStaysActiveUntilItsProcessIsGone) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must never return into the test program, and pause() returns after a handled
        // signal, hence the loop. The checks before the kill are EXPECTs, so a failed one does not
        // leave the child running.
        for (;;) ::pause();
    }
    registry.registerOperation(operation);
    registry.cancel(operation);
    registry.quarantine(operation, child);

    // Finishing normally clears the operation and its cancel; with the quarantined process alive,
    // both stay.
    registry.finish(operation);
    EXPECT_EQ(registry.activeOperationIDs(owner), std::set<Uuid>{operation.operationID});
    EXPECT_TRUE(registry.isCancelled(operation));

    ::kill(child, SIGKILL);
    // kill() just sends the signal, so the process must be waited for before it can be found gone.
    testing::waitForExit(child);

    // No second finish() is called: asking for the active operations is enough to notice that the
    // process has ended.
    EXPECT_TRUE(registry.activeOperationIDs(owner).empty());
    EXPECT_FALSE(registry.isCancelled(operation));
    // Released for good: a new run of the same id finishes normally.
    registry.registerOperation(operation);
    registry.finish(operation);
    EXPECT_TRUE(registry.activeOperationIDs(owner).empty());
}

TEST_F(OperationCancellationRegistryTest, AProcessThatCannotBeSignalledCountsAsAlive) {
    auto user = testing::testUser();
    ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
    // As an unprivileged user, probing init fails with EPERM, not ESRCH.
    int status = testing::runAsUser(*user, [&] {
        OperationCancellationRegistry registry;
        // Process 1 exists but may not be signalled by this user; root could signal it, which is
        // why the check runs under another account. The result is passed back as a status, 0 for a
        // match.
        registry.quarantine(operation, 1);
        return registry.activeOperationIDs(owner) == std::set<Uuid>{operation.operationID} ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

// Identifiers are readable by other users; the same one under another user is another
// operation, and a cancel from that user never reaches the first.
TEST_F(OperationCancellationRegistryTest, AnotherUsersCancelOfTheSameIdentifierReachesNothingOfTheOwner) {
    // The same identifier under user id 1002 instead of 1001, so the two keys differ in the user
    // alone.
    const OperationKey foreign{owner + 1, operation.operationID};
    registry.registerOperation(operation);

    registry.cancel(foreign);

    EXPECT_FALSE(registry.isCancelled(operation));
    // A cancel by itself does not make an operation active, not even for the user who sent it.
    EXPECT_TRUE(registry.activeOperationIDs(foreign.userID).empty());
    EXPECT_EQ(registry.activeOperationIDs(owner), std::set<Uuid>{operation.operationID});
}

}  // namespace
}  // namespace velmar::helper
