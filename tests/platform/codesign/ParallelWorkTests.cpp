#include <gtest/gtest.h>

#include <atomic>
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
                forEachInParallel(outer, [&](std::size_t item) {
                    forEachInParallel(inner, [&](std::size_t part) { ++runs[caller][item * inner + part]; });
                });
            }
            bool all = true;
            for (const auto& count : runs[caller]) all = all && count == 5;
            complete[caller] = all;
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t caller = 0; caller < callers; ++caller) EXPECT_TRUE(complete[caller]) << "caller " << caller;
}

}  // namespace
}  // namespace velmar::codesign
