#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helper/protocol/CloneManifest.h"

namespace velmar::protocol {

// How a clone is signed ad hoc, chosen by its source application.
enum class CloneSigningProfile {
    selectiveCompatibility,  // version 1: the sandbox-inheriting helpers, then the bundle
    completePlainAdHocTree,  // version 2: the whole tree
};

template <>
struct WireNames<CloneSigningProfile> {
    static constexpr std::array<std::string_view, 2> names{"selectiveCompatibility", "completePlainAdHocTree"};
};

std::int64_t signingProfileVersion(CloneSigningProfile profile);

// The launcher version a protected clone carries now.
inline constexpr std::int64_t currentLaunchGatekeeperVersion = 9;

// "completePlainAdHocTree" for the listed sources (compared lower-cased, whole text only),
// "selectiveCompatibility" for every other.
CloneSigningProfile cloneSigningProfileForSource(std::string_view sourceBundleIdentifier);

// Whether a recorded identifier and version name `profile`. A record without both counts
// as "selectiveCompatibility" (manifests written before profiles were recorded).
bool cloneSigningProfileMatches(const std::optional<std::string>& recordedIdentifier,
                                std::optional<std::int64_t> recordedVersion, CloneSigningProfile profile);

// The current launcher with a payload, signed with the profile its source requires now.
bool isCloneLaunchProtected(const HelperCloneManifest& manifest);

// Sets the manifest's profile members from its source bundle identifier, as every writer
// of a manifest does.
void recordSigningProfile(HelperCloneManifest& manifest);

}  // namespace velmar::protocol
