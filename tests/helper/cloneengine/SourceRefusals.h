#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "helper/protocol/Failures.h"

namespace velmar::helper::testing {

inline constexpr char sampleIdentifier[] = "com.example.Sample";

// One way a source application is refused: how a sound fixture bundle is changed, and the
// failure the preflight must give for it.
struct SourceRefusal {
    const char* name;
    std::function<void(const std::filesystem::path& bundle, const std::filesystem::path& root)> alter;
    protocol::HelperErrorCode code;
    const char* message;
    // The detail from the bundle's path; none for no detail.
    std::function<std::optional<std::string>(const std::filesystem::path& bundle)> detail;
    std::string expectedIdentifier = sampleIdentifier;
};

void PrintTo(const SourceRefusal& refusal, std::ostream* out);

// Every refusal of the source preflight, each on its own.
const std::vector<SourceRefusal>& sourceRefusals();

}  // namespace velmar::helper::testing
