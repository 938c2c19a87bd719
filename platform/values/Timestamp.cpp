/*
 * Converts between the system clock and Timestamp through Unix seconds held as a double, which
 * keeps fractions within its precision.
 */
#include "platform/values/Timestamp.h"

namespace velmar {

Timestamp Timestamp::now() { return fromSystemClock(std::chrono::system_clock::now()); }

Timestamp Timestamp::fromSystemClock(std::chrono::system_clock::time_point point) {
    auto since = std::chrono::duration<double>(point.time_since_epoch()).count();
    return fromUnixSeconds(since);
}

std::chrono::system_clock::time_point Timestamp::systemClock() const {
    auto since = std::chrono::duration<double>(unixSeconds());
    // duration_cast cuts toward zero to the clock's tick.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

}  // namespace velmar
