#pragma once

#include "helper/shared/EngineResult.h"
#include "platform/plist/PropertyList.h"

namespace velmar::helper {

// The entitlements an ad hoc clone may keep. Identity, group and service entitlements are
// dropped, entitlements bound to the developer team refuse the bundle
// (`restrictedEntitlement`), the known preservable ones are kept with their values, and any
// other key refuses the bundle (`unsupportedEntitlement`); the refused key is the detail.
EngineResult<plist::Dictionary> classifyEntitlements(const plist::Dictionary& entitlements);

}  // namespace velmar::helper
