#pragma once

#include <string_view>

#include "helper/shared/EngineResult.h"

// What the daemon itself may leave in a clone folder when it stops part-way: the marker of a
// removal that began, and the temporary file of a manifest write. Both are recognised only
// under the daemon's own names and as regular files.
namespace velmar::helper {

// Written before a removal unlinks anything in the clone folder; it goes with the folder.
inline constexpr char cloneRemovalMarkerName[] = ".velmar-clone-removal";

// Whether the clone folder carries the marker of a removal that began (a regular file of the
// daemon's own user).
bool isCloneRemovalBegun(int cloneFolderFd);

// Leaves the marker in the clone folder (kept when it is there already).
EngineResult<void> markCloneRemovalBegun(int cloneFolderFd);

// The name an atomic write of the manifest works under (fs::temporaryNameFor), exactly.
bool isManifestTemporaryName(std::string_view name);

// Removes the manifest temporaries a stopped write left; anything else under such a name
// (a folder, a link) stays.
EngineResult<void> removeManifestTemporaries(int cloneFolderFd);

}  // namespace velmar::helper
