#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>

namespace velmar::testing {

// The processor time this thread spends in `work`, the least of `rounds` runs. Other work on
// the machine hardly changes it, unlike the clock; a sanitizer does, but alike for all work, so
// a test compares one piece of work with another measured in the same run, never with a fixed
// time.
template <class Work>
std::chrono::nanoseconds threadProcessorTime(Work&& work, int rounds = 3) {
    auto least = std::chrono::nanoseconds::max();
    for (int round = 0; round < rounds; ++round) {
        timespec start{}, end{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        work();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        least = std::min(least, std::chrono::seconds(end.tv_sec - start.tv_sec) +
                                    std::chrono::nanoseconds(end.tv_nsec - start.tv_nsec));
    }
    return least;
}

}  // namespace velmar::testing
