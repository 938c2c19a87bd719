#pragma once

#include <filesystem>

namespace velmar::tools {

// Whether the original of a clone made from a desktop entry runs: a process of this user, not
// of any clone, that the original's bundle in the applications folder claims by the rule the
// running state uses (its program, its sandbox, or a start of its bundle). A program whose
// claim cannot be told (another program of its package) counts. Never for another clone.
bool originalRunsOutside(const std::filesystem::path& cloneBundle);

}  // namespace velmar::tools
