#pragma once

#include "helper/shared/EngineResult.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "platform/plist/PropertyList.h"

namespace velmar::helper {

// The launcher's file name in a clone protected with launcher version 2 to 9, and with 1.
inline constexpr char gatekeeperExecutableName[] = "VelmarGatekeeper";
inline constexpr char legacyGatekeeperExecutableName[] = "VelmarCloneGatekeeper";

// Checks that a protected clone's manifest, Info.plist and programs agree about the
// launcher: both programs executable regular files in "MacOS", and from version 2 on the
// launcher's resource bundle in "Resources". An unprotected manifest passes untouched.
// `contentsFd` is the clone's "Clone.app/Contents", left open.
EngineResult<void> validateLaunchProtection(const protocol::HelperCloneManifest& manifest,
                                            const plist::Value& infoPlist, int contentsFd);

// The launcher's resource bundle below `contentsFd`: its identifier and both non-empty
// string tables.
EngineResult<void> validateGatekeeperResourceBundle(int contentsFd);

// A clone folder without manifest may hold nothing, a regular ".DS_Store" alone, or what a
// removal that began left.
EngineResult<void> verifyDeletionResidue(int cloneFolderFd, const protocol::CloneIdentity& identity);

}  // namespace velmar::helper
