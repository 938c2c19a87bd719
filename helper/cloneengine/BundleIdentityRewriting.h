#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "helper/shared/EngineResult.h"
#include "helper/protocol/CloneIdentity.h"
#include "platform/values/Bytes.h"

// What makes a fresh copy of an application a separate application: its copied Finder
// aliases, its store and download attributes, and the identity in its Info.plist. These run
// on a working copy the daemon owns, before it is signed; none undoes its own partial work.
// Each opens the bundle once (a bundle given as "/proc/self/fd/N/rest" beneath N) and works
// beneath it without following any link.
namespace velmar::helper {

class CloneEngine;
struct BundleItem;

// For the few messaging applications that keep Finder aliases among their executables,
// deletes those aliases from Contents/MacOS; every other source is left untouched. An alias
// that is the main executable, `extraProtectedName` or object code fails instead.
EngineResult<void> removeCopiedShortcuts(const std::filesystem::path& bundle, std::string_view sourceBundleIdentifier,
                                         const std::optional<std::string>& extraProtectedName);

// Whether copies of this source have aliases for `removeCopiedShortcuts` to look for: it
// finds them by the Finder attribute that stripping removes, so it must go first.
bool removesCopiedShortcuts(std::string_view sourceBundleIdentifier);

// Removes the store, download, quarantine and Finder attributes from the bundle folder and
// everything in it; symbolic links keep theirs.
EngineResult<void> stripIdentityAttributes(const std::filesystem::path& bundle);
// The same for one entry met by a walk of the bundle (`visitBundle`), for a walk that
// serves other steps as well.
EngineResult<void> stripIdentityAttributesOf(const BundleItem& item);

// Gives Contents/Info.plist the clone's identifier and the neutral name "Clone" (the chosen
// name goes to every localization), drops declared privileged helpers and the provisioning
// profile, and with an icon file (`makeCloneIconFile`) writes it as
// Contents/Resources/`iconFileName`.
EngineResult<void> rewriteInfoPlist(const CloneEngine& engine, const std::filesystem::path& bundle,
                                    const protocol::CloneIdentity& identity, const std::string& displayName,
                                    const std::optional<Bytes>& iconFile, const std::string& iconFileName);

// Whether an open file is a Finder alias: its "com.apple.FinderInfo" carries the alias flag.
Expected<bool> isFinderAlias(int fd);

}  // namespace velmar::helper
