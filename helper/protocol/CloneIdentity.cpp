/*
 * Derives a clone's short identifier and bundle identifier from its UUID and checks that a
 * request's copies agree with them.
 */
#include "helper/protocol/CloneIdentity.h"

#include "helper/protocol/TextNormalization.h"

namespace velmar::protocol {

// Text 0123ABCD-4567-89EF-0123-456789ABCDEF gives 0123abcd456789ef: hyphens go first, so the 16
// characters are all digits of the identifier.
std::string shortIDFor(const Uuid& cloneID) {
    std::string digits;
    for (char c : cloneID.text())
        if (c != '-') digits.push_back(c);
    return asciiLowercased(std::string_view(digits).substr(0, 16));
}

std::string cloneBundleIdentifierFor(std::string_view shortID) {
    return cloneBundleIdentifierPrefix + std::string(shortID);
}

bool isWellFormedShortID(std::string_view shortID) {
    if (shortID.size() != 16) return false;
    for (char c : shortID)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

HelperFailure invalidCloneIdentityFailure() {
    return {HelperErrorCode::invalidRequest, invalidCloneIdentityMessage, std::nullopt, std::nullopt};
}

Expected<CloneIdentity, HelperFailure> CloneIdentity::validated(const Uuid& cloneID, std::string_view shortID,
                                                                std::optional<std::string_view> bundleIdentifier) {
    CloneIdentity identity = derivedFrom(cloneID);
    // The caller's values are only compared, and the derived identity is what gets returned. A
    // missing bundle identifier skips its comparison, while an empty one is compared and refused.
    if (shortID != identity.shortID || !isWellFormedShortID(shortID) ||
        (bundleIdentifier && *bundleIdentifier != identity.bundleIdentifier()))
        return unexpected(invalidCloneIdentityFailure());
    return identity;
}

Json CloneIdentity::toJson() const { return {{"id", json::toJson(id)}, {"shortID", shortID}}; }

// Takes both values as they stand in the JSON; only validated compares the short identifier with
// the UUID.
CloneIdentity CloneIdentity::fromJson(const Json& value) {
    return {json::readUuid(value, "id"), json::readString(value, "shortID")};
}

}  // namespace velmar::protocol
