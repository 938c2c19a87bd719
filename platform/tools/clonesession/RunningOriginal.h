#pragma once

#include <filesystem>

namespace velmar::tools {

// Whether the program of a clone made from a desktop entry runs outside every clone, as the
// user's own: a process of this user, not of any clone, that the original's bundle in the
// applications folder claims by its own rule alone (its program, its sandbox, or a start of its
// bundle), whichever entry or arguments started it (the user's "gvim -f" for a clone of an entry
// that runs "gvim --remote-tab-silent"). A program whose claim cannot be told (another program
// of its package) counts. Never for another clone.
bool originalRunsOutside(const std::filesystem::path& cloneBundle);

}  // namespace velmar::tools
