#pragma once

#include <filesystem>

#include "platform/fs/TreeCopy.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// Copies a file or a folder tree as `fs::copyEntryAt` does. A folder is merged into an
// existing destination folder, which is made (with its missing parents) otherwise. Stops at
// the first failure, naming the path.
//
// A source given as "/proc/self/fd/N[/rest]" is copied from the inherited descriptor N and
// never reached by a path; a destination given so is made in the folder beneath N that holds
// it, found without following any link (its parents must exist).
Status copyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                const fs::TreeCopyOptions& options);

}  // namespace velmar::tools
