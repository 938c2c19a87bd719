// Feeds arbitrary bytes to the property-list reader under small limits, as the daemon reads
// a bundle's Info.plist. Whatever is read must stay within the limits, and the XML form the
// writer makes of it must read back.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/plist/PropertyList.h"

namespace {

using namespace velmar::plist;

constexpr ReadLimits limits{.maximumBytes = 1 << 20, .maximumDepth = 32, .maximumValues = 10'000};

// The number of values in the tree and its depth (the top value is at 0).
void measure(const Value& value, int depth, std::size_t& values, int& deepest) {
    ++values;
    if (depth > deepest) deepest = depth;
    if (const auto* array = value.as<Array>())
        for (const auto& item : *array) measure(item, depth + 1, values, deepest);
    if (const auto* dictionary = value.as<Dictionary>())
        for (const auto& [key, item] : *dictionary) measure(item, depth + 1, values, deepest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parse(std::span<const std::uint8_t>(data, size), limits);
    if (!parsed) return 0;
    std::size_t values = 0;
    int deepest = 0;
    measure(*parsed, 0, values, deepest);
    if (values > limits.maximumValues || deepest > limits.maximumDepth) std::abort();

    // Numbers that are not finite and dates out of range cannot be written; the rest must
    // read back.
    auto xml = toXml(*parsed);
    if (!xml) return 0;
    auto again = parse(velmar::bytesOf(*xml), ReadLimits{.maximumDepth = limits.maximumDepth,
                                                         .maximumValues = limits.maximumValues});
    if (!again) std::abort();
    return 0;
}
