/*
 * Turns a byte count into localized text. Counts below 1000 go to `countText`, which is given the
 * singular and plural keys. Larger ones are divided by 1000 until their rounded value fits a unit,
 * and that number fills the unit's text.
 */
#include "app/model/ByteCountText.h"

#include "app/model/CountText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velmar::app {

namespace {

constexpr TextKey unitKeys[] = {"byte_count.kilobytes"_key, "byte_count.megabytes"_key, "byte_count.gigabytes"_key,
                                "byte_count.terabytes"_key, "byte_count.petabytes"_key, "byte_count.exabytes"_key};
// The loop below stops here at the latest; the largest count, about 9.22 exabytes, still fits the
// last unit.
constexpr int lastUnit = int(std::size(unitKeys)) - 1;

// The index is that of `unitKeys`, so the order of the keys decides the precision of each unit.
int decimals(int unit) { return unit == 0 ? 0 : unit == 1 ? 1 : 2; }

double rounded(double value, int unit) {
    double factor = std::pow(10.0, decimals(unit));
    return std::round(value * factor) / factor;
}

// The number with its decimals, trailing zeros and a bare point dropped.
std::string numberText(double value, int unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals(unit), value);
    std::string text = buffer;
    // Without a point the zeros are significant: "500" must not become "5".
    if (text.find('.') == std::string::npos) return text;
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

}  // namespace

std::string byteCountText(std::uint64_t byteCount, const Localization& localization, AppLanguage language) {
    constexpr auto largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    // Capped before the cast, because a larger count would turn negative and be taken for a small
    // one.
    auto count = std::int64_t(std::min(byteCount, largest));
    if (count < 1000)
        return countText(localization, {"byte_count.byte"_key, "byte_count.bytes"_key}, count, language, {count});
    double value = double(count) / 1000;
    int unit = 0;
    // Rounded first, so that 999,999 bytes reads "1 MB" and not "1000 KB".
    while (unit < lastUnit && rounded(value, unit) >= 1000) {
        value /= 1000;
        ++unit;
    }
    // 1,250,000 bytes reach here as 1.25 in megabytes, which one decimal rounds to "1.3".
    return localization.text(unitKeys[unit], language, {numberText(rounded(value, unit), unit)});
}

}  // namespace velmar::app
