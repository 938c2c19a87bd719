/*
 * Decides whether the installed daemon may be used, turning each failed check into a
 * HelperConnectionError. forSystem fills a verifier with paths resolved from one system root, and
 * verify then goes through existence, completeness, ownership and signature. The first failure
 * ends the run and is the only one reported. The signature step tests each of the two executables
 * against a requirement text built from its own identifier.
 */
#include "app/helperclient/HelperInstallationVerifier.h"

#include <sys/stat.h>

#include "helper/protocol/InstallationLayout.h"
#include "platform/codesign/RequirementCheck.h"
#include "platform/codesign/TrustAnchors.h"

namespace velmar::app {

namespace {

namespace fs = std::filesystem;

// incompleteInstallation leaves the switch by break and shares the final return, which also gives
// a value outside the enumerators a result.
HelperConnectionError connectionErrorOf(protocol::HelperInstallationIntegrityError error) {
    switch (error) {
        case protocol::HelperInstallationIntegrityError::gatekeeperMissing:
            return HelperConnectionError::gatekeeperMissing;
        case protocol::HelperInstallationIntegrityError::resourceBundleMissing:
            return HelperConnectionError::resourceBundleMissing;
        case protocol::HelperInstallationIntegrityError::incompleteInstallation:
            break;
    }
    return HelperConnectionError::incompleteInstallation;
}

// The item itself, a link included, must belong to root.
Expected<void, HelperConnectionError> ownedByRoot(const fs::path& path) {
    struct stat status {};
    // lstat examines a link rather than its target, so a user's link to a root-owned file yields
    // invalidOwner. A component that cannot be examined counts as missing.
    if (::lstat(path.c_str(), &status) != 0) return unexpected(HelperConnectionError::incompleteInstallation);
    if (status.st_uid != 0) return unexpected(HelperConnectionError::invalidOwner);
    return {};
}

}  // namespace

std::string installedComponentRequirement(const std::string& identifier) {
    return "identifier \"" + identifier +
           "\" and anchor apple generic and certificate leaf[subject.OU] = \"KQ3ZT7MWP5\"";
}

HelperInstallationVerifier HelperInstallationVerifier::forSystem(const SystemPaths& paths) {
    auto installed = protocol::InstalledHelperPaths::resolvedBy(paths);
    HelperInstallationVerifier verifier;
    verifier.helperExecutableURL = installed.helperExecutable;
    verifier.integrityVerifier = protocol::HelperInstallationIntegrityVerifier::forInstalledPaths(installed);
    verifier.trustAnchorsFolder = paths.codesignAnchorsFolder();
    return verifier;
}

Expected<void, HelperConnectionError> HelperInstallationVerifier::verify() const {
    std::error_code error;
    if (!fs::exists(helperExecutableURL, error)) return unexpected(HelperConnectionError::notInstalled);

    if (auto complete = integrityVerifier.verify(); !complete) return unexpected(connectionErrorOf(complete.error()));

    for (const fs::path& component :
         {helperExecutableURL, integrityVerifier.launchDaemonURL, integrityVerifier.gatekeeperExecutableURL,
          integrityVerifier.gatekeeperResourceBundleURL}) {
        if (auto owned = ownedByRoot(component); !owned) return owned;
    }

    // Read again on each call, once for both executables. Without anchors no signature can be
    // judged, so a failed load refuses the daemon as invalidSignature.
    auto anchors = codesign::TrustAnchors::loadFolder(trustAnchorsFolder);
    if (!anchors) return unexpected(HelperConnectionError::invalidSignature);
    const std::pair<fs::path, const char*> signedComponents[] = {
        {helperExecutableURL, helperSigningIdentifier},
        {integrityVerifier.gatekeeperExecutableURL, gatekeeperSigningIdentifier},
    };
    for (const auto& [code, identifier] : signedComponents) {
        if (!codesign::satisfiesRequirement(code, installedComponentRequirement(identifier), *anchors))
            return unexpected(HelperConnectionError::invalidSignature);
    }
    return {};
}

}  // namespace velmar::app
