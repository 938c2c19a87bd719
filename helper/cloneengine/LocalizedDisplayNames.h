#pragma once

#include <optional>
#include <string>

#include "helper/shared/EngineResult.h"
#include "helper/cloneengine/OpenedBundle.h"

namespace velmar::helper {

// Writes `displayName` as "CFBundleDisplayName" into "InfoPlist.strings" of every
// localization folder in the bundle's Contents/Resources (real folders named "*.lproj",
// hidden ones skipped), keeping the other keys. A bundle without any gets one, named after
// the development region when that is a plain language name, else "en". Each file is read in
// any property-list form or as a classic strings table and written back as an XML property
// list, atomically; the first failure ends the pass. Everything is reached beneath the open
// bundle; a link on the way fails instead of being followed.
EngineResult<void> writeLocalizedDisplayName(const OpenedBundle& bundle, const std::string& displayName,
                                             const std::optional<std::string>& developmentRegion);

}  // namespace velmar::helper
