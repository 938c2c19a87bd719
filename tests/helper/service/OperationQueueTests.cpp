/*
 * Drives OperationQueue with small items and checks parallel running, the worker cap, closing,
 * idle ending and delays. Items run on the queue's own threads, so they report through atomics, a
 * latch and promises. Tests wait on a future where one item settles the matter, and poll with
 * eventually where a count or the number of workers does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "helper/service/OperationQueue.h"

namespace velmar::helper {
namespace {

using namespace std::chrono_literals;

// Polls until the condition holds or a generous deadline passes.
template <class Condition>
bool eventually(Condition condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

TEST(OperationQueue, RunsItemsAtTheSameTime) {
    OperationQueue queue({"test", 8, 1s});
    std::latch allStarted(4);
    std::atomic<int> finished = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.submit([&] {
            // Each item waits for all the others: only parallel workers get past this.
            allStarted.arrive_and_wait();
            ++finished;
        }));
    }
    EXPECT_TRUE(eventually([&] { return finished == 4; }));
}

TEST(OperationQueue, ALaterShortItemIsNotHeldUpByAnEarlierLongOne) {
    OperationQueue queue({"test", 8, 1s});
    std::promise<void> release;
    // The long item holds its own copy of the shared future, and its wait is bounded, so it ends
    // even if release is never set.
    auto released = release.get_future().share();
    std::promise<void> shortDone;
    queue.submit([released] { released.wait_for(10s); });
    queue.submit([&] { shortDone.set_value(); });
    EXPECT_EQ(shortDone.get_future().wait_for(10s), std::future_status::ready);
    release.set_value();
}

TEST(OperationQueue, NeverRunsMoreWorkersThanItsLimit) {
    OperationQueue queue({"test", 2, 1s});
    std::atomic<int> running = 0, peak = 0, finished = 0;
    for (int i = 0; i < 20; ++i) {
        queue.submit([&] {
            int now = ++running;
            // Raises peak to this item's count. A failed exchange reloads seen: with now 2 and
            // seen 1, if another item stores 2 first, seen becomes 2 and the loop ends.
            for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(2ms);
            --running;
            ++finished;
        });
    }
    EXPECT_TRUE(eventually([&] { return finished == 20; }));
    EXPECT_LE(peak.load(), 2);
}

TEST(OperationQueue, CloseRunsWhatWasSubmittedThenLeavesNoWorker) {
    // The 60 s idle time exceeds the 10 s that eventually waits, so the workers must end because
    // of close, not idleness.
    OperationQueue queue({"test", 4, 60s});
    std::atomic<int> finished = 0;
    for (int i = 0; i < 10; ++i) queue.submit([&] {
        std::this_thread::sleep_for(1ms);
        ++finished;
    });
    queue.close();
    EXPECT_FALSE(queue.submit([] {}));
    EXPECT_TRUE(eventually([&] { return finished == 10 && queue.workerCount() == 0; }));
}

TEST(OperationQueue, IdleWorkersEnd) {
    OperationQueue queue({"test", 4, 20ms});
    std::atomic<bool> ran = false;
    queue.submit([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran && queue.workerCount() == 0; }));
}

TEST(OperationQueue, DelayedItemRunsAfterItsDelayEvenWhenTheQueueCloses) {
    OperationQueue queue({"test", 4, 1s});
    // Taken before submitAfter, so time spent submitting can only lengthen the measured gap, never
    // cut it below 50 ms.
    auto submitted = std::chrono::steady_clock::now();
    std::promise<std::chrono::steady_clock::time_point> ranAt;
    queue.submitAfter(50ms, [&] { ranAt.set_value(std::chrono::steady_clock::now()); });
    queue.close();
    auto future = ranAt.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_GE(future.get() - submitted, 50ms);
}

}  // namespace
}  // namespace velmar::helper
