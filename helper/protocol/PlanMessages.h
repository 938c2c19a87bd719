#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/protocol/Failures.h"

// Shapes shared by the two plan-based removals (clone data deletion and application
// uninstall): a request that names a plan, and the per-item results of its execution.
namespace velmar::protocol {

// The most items one inspection plan holds; an inspection that finds more is refused, and a
// selection of a plan's items is no longer than this.
inline constexpr std::size_t maximumPlanItemCount = 10'000;

// Whether a plan item's size is known.
enum class PlanItemSizeState {
    available,
    unavailable,
    diskAccessRequired,  // access was refused while counting
};

template <>
struct WireNames<PlanItemSizeState> {
    static constexpr std::array<std::string_view, 3> names{"available", "unavailable", "diskAccessRequired"};
};

template <class Tag>
struct PlanReference {
    Uuid planID{};

    bool operator==(const PlanReference&) const = default;

    Json toJson() const { return {{"planID", json::toJson(planID)}}; }
    static PlanReference fromJson(const Json& value) { return {json::readUuid(value, "planID")}; }
};

template <class Kind>
struct PlanItemResult {
    std::string itemID{};
    Kind kind{};
    bool removed = false;
    std::optional<HelperFailure> failure{};  // why the item was not removed

    bool operator==(const PlanItemResult&) const = default;

    Json toJson() const {
        Json object = {{"itemID", itemID}, {"kind", enumJson(kind)}, {"removed", removed}};
        if (failure) object["failure"] = failure->toJson();
        return object;
    }
    static PlanItemResult fromJson(const Json& value) {
        return {json::readString(value, "itemID"), readEnum<Kind>(value, "kind"), json::readBool(value, "removed"),
                json::readOptional(value, "failure", asMessage<HelperFailure>)};
    }
};

template <class Kind>
struct PlanExecutionResponse {
    std::vector<PlanItemResult<Kind>> itemResults{};

    bool operator==(const PlanExecutionResponse&) const = default;

    Json toJson() const { return {{"itemResults", jsonArray(itemResults, messageJson<PlanItemResult<Kind>>)}}; }
    static PlanExecutionResponse fromJson(const Json& value) {
        return {json::readArray(value, "itemResults", asMessage<PlanItemResult<Kind>>)};
    }
};

}  // namespace velmar::protocol
