#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "helper/shared/EngineResult.h"
#include "helper/cloneengine/StagedToolRuns.h"

// The launcher inside a protected clone: the daemon's installed `VelmarGatekeeper` becomes
// the bundle's main executable, the application's own program (the payload) stays beside it,
// and the launcher's resource bundle goes into Contents/Resources.
namespace velmar::helper {

class CloneEngine;

// A launcher resource bundle: a real folder holding Contents/Info.plist and both
// Localizable.strings tables (en, zh-Hans), each a regular file of at least one byte.
EngineResult<void> validateLauncherResources(const std::filesystem::path& resourceBundle);

// Places the engine's launcher into the bundle and names it in Info.plist; gives the payload
// name, which is `existingPayloadName` when given (the bundle is protected already), else the
// bundle's own "CFBundleExecutable". Without a launcher component the bundle is left as it
// is and none is given.
EngineResult<std::optional<std::string>> installGatekeeper(const CloneEngine& engine,
                                                           const std::filesystem::path& bundle,
                                                           const std::optional<std::string>& existingPayloadName);

// Signs the payload, then the launcher, ad hoc on their own; nothing without a payload name.
StepResult<void> signLauncherExecutables(const CloneEngine& engine, const std::filesystem::path& application,
                                         const std::optional<std::string>& payloadName,
                                         const CancellationCheck& isCancelled, const ContentHashes& contentHashes = {});
// The same, each signing run to its end.
EngineResult<void> signLauncherExecutablesForLaunchProtection(const CloneEngine& engine,
                                                              const std::filesystem::path& application,
                                                              const std::optional<std::string>& payloadName);

}  // namespace velmar::helper
