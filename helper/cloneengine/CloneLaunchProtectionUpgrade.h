#pragma once

#include <optional>
#include <string>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/InstalledClone.h"
#include "helper/cloneengine/ReplacementBundle.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/ClonePathLayout.h"

// Brings a clone made by an older release to the current launcher and signing profile: a
// copy of its own bundle gets the launcher, is signed, verified and exchanged for the
// installed one. A clone that is protected already is answered unchanged.
namespace velmar::helper {

class CloneLaunchProtectionUpgrade {
public:
    CloneLaunchProtectionUpgrade(const CloneEngine& engine,
                                 const protocol::UpgradeCloneLaunchProtectionRequest& request, const Uuid& operationID);

    EngineResult<protocol::UpgradeCloneLaunchProtectionResponse> run();

private:
    EngineResult<void> prepareCopy();
    EngineResult<void> commit();
    protocol::HelperFailure rollBack(protocol::HelperFailure cause);
    protocol::UpgradeCloneLaunchProtectionResponse response() const;
    bool isProtectedAlready() const;

    const CloneEngine& engine_;
    const protocol::UpgradeCloneLaunchProtectionRequest& request_;
    const Uuid& operationID_;

    InstalledClone clone_;
    ReplacementBundle replacement_;
    std::optional<std::string> payloadName_;
};

}  // namespace velmar::helper
