#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/codesign/ParallelWork.h"

namespace velmar::codesign {
namespace {

// Runs every item exactly once and returns only when all of them are done, also when several
// threads share the pool at once and items start parallel work of their own.
TEST(ParallelWorkTest, ConcurrentAndNestedCallersEachSeeEveryItemDoneOnce) {
    constexpr std::size_t callers = 4;
    constexpr std::size_t outer = 50;
    constexpr std::size_t inner = 20;
    std::vector<std::vector<std::atomic<int>>> runs;
    for (std::size_t i = 0; i < callers; ++i) runs.emplace_back(outer * inner);
    std::vector<char> complete(callers, 0);  // not vector<bool>: each caller writes its own element

    std::vector<std::thread> threads;
    for (std::size_t caller = 0; caller < callers; ++caller) {
        threads.emplace_back([&, caller] {
            for (int round = 0; round < 5; ++round) {
                // Announced large, so that helpers share the items.
                forEachInParallel(
                    outer,
                    [&](std::size_t item) {
                        forEachInParallel(inner, [&](std::size_t part) { ++runs[caller][item * inner + part]; });
                    },
                    64 * bytesPerWorker);
            }
            bool all = true;
            for (const auto& count : runs[caller]) all = all && count == 5;
            complete[caller] = all;
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t caller = 0; caller < callers; ++caller) EXPECT_TRUE(complete[caller]) << "caller " << caller;
}

// The threads that ran the items, each item reporting `bytesPerItem` hashed and taking a
// moment, so that any helper there is gets its turn.
std::set<std::thread::id> threadsRunning(std::size_t items, std::uint64_t bytesPerItem, std::uint64_t expected = 0) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    forEachInParallel(
        items,
        [&](std::size_t) {
            noteBytesHashed(bytesPerItem);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        },
        expected);
    return threads;
}

TEST(ParallelWorkTest, SmallWorkStaysOnTheCallingThread) {
    EXPECT_EQ(threadsRunning(40, 64 * 1024), std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelWorkTest, HelpersJoinAsTheHashedBytesGrowOrWhenTheyAreAnnounced) {
    if (std::thread::hardware_concurrency() < 3) GTEST_SKIP() << "needs three cores";
    EXPECT_GT(threadsRunning(40, bytesPerWorker).size(), 2u);
    EXPECT_GT(threadsRunning(40, 0, 40 * bytesPerWorker).size(), 2u);
}

}  // namespace
}  // namespace velmar::codesign
