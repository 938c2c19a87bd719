/*
 * Times a subject and its baseline in pairs and reduces the pairs to one ratio that can be held
 * against a target. The callables passed to compareInRounds do their own timing, for which
 * timeRepeated has the matching return type. The summary then goes to printRatio, whose result
 * tells the caller whether the target was met. A failed run comes back as an empty optional at
 * each step, so no figure is made from part of the rounds.
 */
#include "bench/support/AlternatingRounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace velmar::bench {

std::optional<RatioSummary> compareInRounds(std::size_t rounds, const TimedRun& subject, const TimedRun& baseline,
                                            std::size_t warmUpRounds) {
    std::vector<double> ratios, subjectTimes, baselineTimes;
    for (std::size_t round = 0; round < warmUpRounds + rounds; ++round) {
        std::optional<double> subjectTime, baselineTime;
        // Warm-up rounds count in the alternation: with 2 of them and 5 recorded rounds, the
        // recorded indexes are 2 to 6, and the subject goes first in three of them.
        if (round % 2 == 0) {
            subjectTime = subject();
            baselineTime = baseline();
        } else {
            baselineTime = baseline();
            subjectTime = subject();
        }
        // A baseline of zero would make the ratio meaningless, so it ends the comparison just as a
        // failed run does.
        if (!subjectTime || !baselineTime || *baselineTime <= 0) return std::nullopt;
        if (round < warmUpRounds) continue;
        ratios.push_back(*subjectTime / *baselineTime);
        subjectTimes.push_back(*subjectTime);
        baselineTimes.push_back(*baselineTime);
    }
    if (ratios.empty()) return std::nullopt;
    auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        // For an even count this is the upper of the two middle values: of 4 sorted values, the
        // third.
        return values[values.size() / 2];
    };
    // The helper sorts its argument in place, so this must run before front() and back() are read
    // as minimum and maximum.
    const double ratio = median(ratios);
    return RatioSummary{ratio, ratios.front(), ratios.back(), ratios.size(), median(subjectTimes), median(baselineTimes)};
}

std::optional<double> timeRepeated(std::size_t repetitions, const std::function<bool()>& once) {
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < repetitions; ++i)
        if (!once()) return std::nullopt;
    // With zero repetitions the divisor becomes 1, which avoids a division by zero.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
           static_cast<double>(std::max<std::size_t>(repetitions, 1));
}

bool printRatio(const std::string& measure, const RatioSummary& summary, std::optional<double> target) {
    std::printf("%s: median ratio %.3f (min %.3f - max %.3f) over %zu rounds", measure.c_str(), summary.median,
                summary.minimum, summary.maximum, summary.rounds);
    const bool met = !target || summary.median <= *target;
    if (target) std::printf(", target <= %g: %s", *target, met ? "met" : "missed");
    std::printf("\n");
    std::fflush(stdout);
    return met;
}

void printMachine() { std::printf("nproc %u\n", std::thread::hardware_concurrency()); }

double loadAverage() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load;
}

}  // namespace velmar::bench
