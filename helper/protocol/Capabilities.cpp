/*
 * Decides which helper capabilities are announced at a given protocol version.
 * capabilitiesAdvertisedAt walks the enumeration and keeps what isAdvertised lets through, and
 * isAdvertised consults three fixed sets of exclusions. The sets list only what is held back, so
 * an enumerator found in none of them is advertised at every version, including a newly added one.
 */
#include "helper/protocol/Capabilities.h"

#include <set>

namespace velmar::protocol {

namespace {

using enum HelperCapability;

// Never advertised: the daemon no longer delivers uninstalled items to the Trash.
const std::set<HelperCapability>& neverAdvertised() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::set<HelperCapability> capabilities{applicationUninstallReadableTrashDelivery};
    return capabilities;
}

// Withheld at protocol versions up to 3.
const std::set<HelperCapability>& withheldUpToVersion3() {
    static const std::set<HelperCapability> capabilities{transactionalCloneRestoration,
                                                         executableBundleSigningClassification};
    return capabilities;
}

// Withheld below protocol version 3: the application-uninstall family.
const std::set<HelperCapability>& withheldBelowVersion3() {
    static const std::set<HelperCapability> capabilities{
        applicationUninstallPlanning,
        concurrentApplicationUninstallSizing,
        applicationUninstallTimeBoundedSizing,
        applicationUninstallPrivacyAccessGuidance,
        applicationUninstallDeclaredNameDataDiscovery,
        applicationUninstallExpandedUserDataDiscovery,
        applicationUninstallReadableTrashDelivery,
        userSelectedApplicationUninstallPlanning,
        applicationUninstallGracefulTermination,
        wrappedApplicationUninstallPlanning,
    };
    return capabilities;
}

// The order of the tests matters: the version-independent exclusion comes first, so version 4
// cannot let it through. At 4 everything else passes, at 3 the two entries of withheldUpToVersion3
// drop out, and at 2 the uninstall family goes as well.
bool isAdvertised(HelperCapability capability, std::int64_t protocolVersion) {
    if (neverAdvertised().contains(capability)) return false;
    if (protocolVersion > 3) return true;
    if (protocolVersion < 3 && withheldBelowVersion3().contains(capability)) return false;
    return !withheldUpToVersion3().contains(capability);
}

}  // namespace

std::vector<HelperCapability> capabilitiesAdvertisedAt(std::int64_t protocolVersion) {
    std::vector<HelperCapability> advertised;
    for (HelperCapability capability : allCases<HelperCapability>())
        if (isAdvertised(capability, protocolVersion)) advertised.push_back(capability);
    return advertised;
}

}  // namespace velmar::protocol
