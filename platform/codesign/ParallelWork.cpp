#include "platform/codesign/ParallelWork.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace velmar::codesign {

namespace {

// Set on the threads of a running pool: work started there stays on its thread, so nested
// parallel work never multiplies the threads.
thread_local bool insidePool = false;

}  // namespace

void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, count);
    if (threads <= 1 || insidePool) {
        for (std::size_t index = 0; index < count; ++index) work(index);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        const bool wasInside = insidePool;
        insidePool = true;
        for (std::size_t index = next++; index < count; index = next++) work(index);
        insidePool = wasInside;
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(run);
    run();
    for (auto& thread : pool) thread.join();
}

}  // namespace velmar::codesign
