/*
 * Classifies each manifest of the daemon's inventory by two comparisons: with the other manifests,
 * then with the clones already known. Sharing a single identity is enough to clash, but being the
 * same clone takes agreement on all of them. `makeCandidates` runs `classify` for every position,
 * and the order of the tests in `classified` decides which state wins when several apply.
 */
#include "app/model/ExistingCloneCandidate.h"

#include <cmath>

#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/TextNormalization.h"

namespace velmar::app {

namespace {

using protocol::HelperCloneManifest;
using Availability = ExistingCloneCandidate::Availability;

// Folds ASCII letters only; other characters must match exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return protocol::asciiLowercased(a) == protocol::asciiLowercased(b);
}

bool hasText(std::string_view text) { return !protocol::trimWhitespaceAndNewlines(text).empty(); }

// The identities must agree with each other, not just be present: for the short identifier
// "0123456789abcdef" the path has to be absolute and end in "/c0123456789abcdef/Clone.app". The
// finite check rejects a creation time that is NaN or infinite.
bool isSound(const HelperCloneManifest& manifest) {
    return protocol::isWellFormedShortID(manifest.shortID) &&
           manifest.cloneBundleIdentifier == protocol::cloneBundleIdentifierFor(manifest.shortID) &&
           manifest.applicationPath.starts_with('/') &&
           manifest.applicationPath.ends_with("/c" + manifest.shortID + "/Clone.app") && hasText(manifest.displayName) &&
           hasText(manifest.sourceBundleIdentifier) && std::isfinite(manifest.createdAt.unixSeconds());
}

// One shared identity is a claim, and case is ignored for the bundle identifier, so partial
// matches surface as conflicts instead of passing as unclaimed. A clone without a recorded path
// can still claim by the other three.
bool claims(const CloneProfile& clone, const HelperCloneManifest& manifest) {
    return clone.id == manifest.cloneID || clone.shortID == manifest.shortID ||
           equalIgnoringCase(clone.bundleIdentifier, manifest.cloneBundleIdentifier) ||
           (clone.applicationPath && *clone.applicationPath == manifest.applicationPath);
}

bool duplicates(const HelperCloneManifest& other, const HelperCloneManifest& manifest) {
    return other.cloneID == manifest.cloneID || other.shortID == manifest.shortID ||
           equalIgnoringCase(other.cloneBundleIdentifier, manifest.cloneBundleIdentifier) ||
           other.applicationPath == manifest.applicationPath;
}

// Stricter than `claims`: all four must match, the bundle identifier in exact case. A known clone
// with no recorded path therefore never counts as the same one and ends as a conflict.
bool isSameClone(const CloneProfile& clone, const HelperCloneManifest& manifest) {
    return clone.id == manifest.cloneID && clone.shortID == manifest.shortID &&
           clone.bundleIdentifier == manifest.cloneBundleIdentifier && clone.applicationPath &&
           *clone.applicationPath == manifest.applicationPath;
}

Availability classified(std::size_t position, const HelperCloneManifest& manifest,
                        const std::vector<CloneProfile>& knownClones, const std::vector<HelperCloneManifest>& manifests,
                        const std::vector<Uuid>& incompleteOperationIDs) {
    bool sound = isSound(manifest);
    // The manifest skips itself by position, not by value, so two identical entries still find
    // each other and both are marked. This runs before the known clones are looked at, so a
    // duplicated manifest is a conflict even if its clone was already added.
    for (std::size_t other = 0; other < manifests.size(); ++other)
        if (other != position && duplicates(manifests[other], manifest))
            return sound ? Availability::conflict : Availability::invalid;
    if (!sound) return Availability::invalid;
    std::vector<const CloneProfile*> claiming;
    for (const auto& clone : knownClones)
        if (claims(clone, manifest)) claiming.push_back(&clone);
    // Operations in progress hold back only unclaimed manifests; `alreadyAdded` and `conflict` are
    // reported regardless of them.
    if (claiming.empty()) return incompleteOperationIDs.empty() ? Availability::available : Availability::busy;
    // The count matters: if one known clone matches fully and a second shares just the path, two
    // are claiming and the result is a conflict.
    if (claiming.size() == 1 && isSameClone(*claiming.front(), manifest)) return Availability::alreadyAdded;
    return Availability::conflict;
}

}  // namespace

std::vector<ExistingCloneCandidate> ExistingCloneCandidate::makeCandidates(
    const std::vector<HelperCloneManifest>& manifests, const std::vector<Uuid>& incompleteOperationIDs,
    const std::vector<CloneProfile>& knownClones) {
    std::vector<ExistingCloneCandidate> candidates;
    candidates.reserve(manifests.size());
    for (std::size_t position = 0; position < manifests.size(); ++position)
        candidates.push_back(classify(position, manifests[position], knownClones, manifests, incompleteOperationIDs));
    return candidates;
}

// `manifest` must be the element of `manifests` at `position`; with another position it would meet
// its own entry and be taken for a duplicate.
ExistingCloneCandidate ExistingCloneCandidate::classify(std::size_t position, const HelperCloneManifest& manifest,
                                                        const std::vector<CloneProfile>& knownClones,
                                                        const std::vector<HelperCloneManifest>& manifests,
                                                        const std::vector<Uuid>& incompleteOperationIDs) {
    return {position, manifest, classified(position, manifest, knownClones, manifests, incompleteOperationIDs)};
}

}  // namespace velmar::app
