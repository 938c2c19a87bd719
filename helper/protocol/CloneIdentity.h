#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "helper/protocol/Failures.h"

namespace velmar::protocol {

inline constexpr char cloneBundleIdentifierPrefix[] = "com.ostry.velma.clone.";
inline constexpr char invalidCloneIdentityMessage[] = "分身技术标识无效。";

// The short identifier of a clone: the first 16 characters of its identifier's text without
// hyphens, lower-cased.
std::string shortIDFor(const Uuid& cloneID);
// "com.ostry.velma.clone." followed by the short identifier.
std::string cloneBundleIdentifierFor(std::string_view shortID);
// Exactly 16 characters, each 0-9 or a-f.
bool isWellFormedShortID(std::string_view shortID);

HelperFailure invalidCloneIdentityFailure();

// A clone's two identifiers.
struct CloneIdentity {
    Uuid id{};
    std::string shortID{};

    bool operator==(const CloneIdentity&) const = default;

    static CloneIdentity derivedFrom(const Uuid& cloneID) { return {cloneID, shortIDFor(cloneID)}; }

    // The identity of a request: its short identifier must be the one derived from the
    // clone identifier, and its bundle identifier, where it names one, the clone bundle
    // identifier of that short identifier.
    static Expected<CloneIdentity, HelperFailure> validated(const Uuid& cloneID, std::string_view shortID,
                                                            std::optional<std::string_view> bundleIdentifier);

    std::string bundleIdentifier() const { return cloneBundleIdentifierFor(shortID); }
    // Name of the clone's folder: "c" followed by the short identifier.
    std::string folderName() const { return "c" + shortID; }

    Json toJson() const;
    static CloneIdentity fromJson(const Json& value);
};

}  // namespace velmar::protocol
