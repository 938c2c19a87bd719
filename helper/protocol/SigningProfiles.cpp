/*
 * Derives a clone's signing profile from its source bundle identifier and compares it with what
 * the manifest recorded. recordSigningProfile and isCloneLaunchProtected use the same derivation,
 * so a change to the source list or to a profile's version makes manifests recorded under the old
 * rule count as unprotected until they are recorded again.
 */
#include "helper/protocol/SigningProfiles.h"

#include <set>

#include "helper/protocol/TextNormalization.h"

namespace velmar::protocol {

namespace {

const std::set<std::string, std::less<>>& completePlainAdHocTreeSourceIdentifiers() {
    // Entries must be lower case, because only the identifier being looked up is lower-cased; an
    // entry with a capital letter would never match.
    static const std::set<std::string, std::less<>> identifiers{"com.tencent.xinwechat", "com.tencent.weworkmac"};
    return identifiers;
}

}  // namespace

std::int64_t signingProfileVersion(CloneSigningProfile profile) {
    return profile == CloneSigningProfile::completePlainAdHocTree ? 2 : 1;
}

CloneSigningProfile cloneSigningProfileForSource(std::string_view sourceBundleIdentifier) {
    return completePlainAdHocTreeSourceIdentifiers().contains(asciiLowercased(sourceBundleIdentifier))
               ? CloneSigningProfile::completePlainAdHocTree
               : CloneSigningProfile::selectiveCompatibility;
}

bool cloneSigningProfileMatches(const std::optional<std::string>& recordedIdentifier,
                                std::optional<std::int64_t> recordedVersion, CloneSigningProfile profile) {
    if (!recordedIdentifier && !recordedVersion) return profile == CloneSigningProfile::selectiveCompatibility;
    // A version without an identifier matches no profile, not even the default one.
    if (!recordedIdentifier) return false;
    // A missing version compares unequal to any number, so an identifier alone does not match
    // either.
    return *recordedIdentifier == wireName(profile) && recordedVersion == signingProfileVersion(profile);
}

bool isCloneLaunchProtected(const HelperCloneManifest& manifest) {
    // The launcher version must be equal, so a higher number fails as well as a lower one. The
    // payload name is tested for presence only.
    return manifest.launchGatekeeperVersion == currentLaunchGatekeeperVersion && manifest.payloadExecutableName &&
           cloneSigningProfileMatches(manifest.signingProfileIdentifier, manifest.signingProfileVersion,
                                      cloneSigningProfileForSource(manifest.sourceBundleIdentifier));
}

// Replaces both members together, since a record with just one of them matches nothing.
void recordSigningProfile(HelperCloneManifest& manifest) {
    CloneSigningProfile profile = cloneSigningProfileForSource(manifest.sourceBundleIdentifier);
    manifest.signingProfileIdentifier = std::string(wireName(profile));
    manifest.signingProfileVersion = signingProfileVersion(profile);
}

}  // namespace velmar::protocol
