#pragma once

#include <filesystem>
#include <string>

#include "platform/values/Expected.h"

namespace velmar::tools {

struct TreeCopyOptions {
    // Leave out the quarantine attribute ("com.apple.quarantine").
    bool dropQuarantine = false;
};

// Copies a file or a folder tree: contents (copy_file_range), modes, owners (when run as
// root), times, symbolic links as links, extended attributes and access-control lists. A
// folder is merged into an existing destination folder, which is made (with its missing
// parents) otherwise. Nothing inside the source or the destination is followed; an entry
// in the way in the destination is replaced. Stops at the first failure, naming the path.
//
// A source given as "/proc/self/fd/N[/rest]" is copied from the inherited descriptor N and
// never reached by a path; a destination given so is made in the folder beneath N that holds
// it, found without following any link (its parents must exist).
Status copyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                const TreeCopyOptions& options);

}  // namespace velmar::tools
