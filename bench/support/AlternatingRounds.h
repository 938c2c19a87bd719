#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// A subject measured against its baseline: each round runs the two back to back, in turn
// first, so that a change of the machine's load reaches both alike, and gives the ratio of
// their times; the summary is the median of those ratios.
namespace velmar::bench {

// One timed run: its seconds, or none when it failed.
using TimedRun = std::function<std::optional<double>()>;

struct RatioSummary {
    double median = 0;
    double minimum = 0;
    double maximum = 0;
    std::size_t rounds = 0;
    // The medians of the recorded runs themselves, in seconds.
    double subjectMedian = 0;
    double baselineMedian = 0;
};

// Runs `warmUpRounds` unrecorded rounds first. None when a run failed.
std::optional<RatioSummary> compareInRounds(std::size_t rounds, const TimedRun& subject, const TimedRun& baseline,
                                            std::size_t warmUpRounds = 2);

// The mean seconds of one of `repetitions` calls of `once`; none when one fails.
std::optional<double> timeRepeated(std::size_t repetitions, const std::function<bool()>& once);

// "<measure>: median ratio R (min A - max B) over N rounds[, target <= T: met|missed]"; false
// when a target is missed.
bool printRatio(const std::string& measure, const RatioSummary& summary, std::optional<double> target);

// "nproc N", the machine's cores, for the figures' context.
void printMachine();

// The machine's load average over the last minute (0 when it cannot be read).
double loadAverage();

}  // namespace velmar::bench
