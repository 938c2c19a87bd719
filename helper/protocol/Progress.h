#pragma once

#include "helper/protocol/WireJson.h"

namespace velmar::protocol {

enum class HelperProgressStage {
    preflight,
    copying,
    configuring,
    signing,
    verifying,
    registering,
    finished,
};

template <>
struct WireNames<HelperProgressStage> {
    static constexpr std::array<std::string_view, 7> names{
        "preflight", "copying", "configuring", "signing", "verifying", "registering", "finished",
    };
};

// Progress of a running operation, sent beside the envelopes. The fraction is passed on as
// given; one that is not finite cannot be encoded, so such an update is dropped.
struct HelperProgressUpdate {
    Uuid operationID{};
    HelperProgressStage stage = HelperProgressStage::preflight;
    double fractionCompleted = 0;

    bool operator==(const HelperProgressUpdate&) const = default;

    Json toJson() const;
    static HelperProgressUpdate fromJson(const Json& value);
};

}  // namespace velmar::protocol
