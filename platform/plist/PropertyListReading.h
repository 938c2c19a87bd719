#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/plist/PropertyList.h"

// The two readers behind `parse`. Each checks the nesting depth and counts every value it
// is about to build against the limits while it reads, so a hostile file is refused before
// it costs more than its limits allow.
namespace velmar::plist::reading {

// Counts the values of one read against its limits.
class ValueBudget {
public:
    explicit ValueBudget(const ReadLimits& limits) : limits_(limits) {}

    // One more value at `depth` (the top value is at 0).
    Status take(int depth) {
        if (depth > limits_.maximumDepth) return failure("The property list is nested too deeply.");
        if (++taken_ > limits_.maximumValues) return failure("The property list holds too many values.");
        return {};
    }
    // The bytes of one text or data value, counted as the file holds them: a binary list
    // can refer to one long text many times.
    Status takeBytes(std::uint64_t count) {
        if (count > limits_.maximumBytes - bytes_) return failure("The property list holds too much text or data.");
        bytes_ += count;
        return {};
    }
    // Values still allowed, for sizing a container before its elements are read.
    std::size_t remaining() const { return taken_ >= limits_.maximumValues ? 0 : limits_.maximumValues - taken_; }

private:
    const ReadLimits& limits_;
    std::size_t taken_ = 0;
    std::uint64_t bytes_ = 0;
};

Expected<Value> readXml(std::span<const std::uint8_t> data, ValueBudget& budget);
Expected<Value> readBinary(std::span<const std::uint8_t> data, ValueBudget& budget);

inline Unexpected<Error> notAPropertyList() { return failure("The data is not a property list."); }

}  // namespace velmar::plist::reading
