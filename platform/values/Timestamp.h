#pragma once

#include <chrono>
#include <compare>

namespace velmar {

// A point in time as the files and messages store it: seconds since
// 2001-01-01 00:00:00 UTC, possibly fractional.
struct Timestamp {
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double unixOffset = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static Timestamp now();
    static Timestamp fromUnixSeconds(double seconds) { return {seconds - unixOffset}; }
    static Timestamp fromSystemClock(std::chrono::system_clock::time_point point);

    double unixSeconds() const { return secondsSinceReferenceDate + unixOffset; }
    std::chrono::system_clock::time_point systemClock() const;

    auto operator<=>(const Timestamp&) const = default;
};

}  // namespace velmar
