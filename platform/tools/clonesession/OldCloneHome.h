#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// A clone made before its program saw the user's real home had a home of its own
// ("UserData/Home"): links to every entry of the user's home, the clone's own entries, and what
// the clone's program saved there itself, which is the user's. Now that folder is only the
// clone's store of its own entries, and what else it holds goes back to the user.
struct ReturnedEntry {
    std::filesystem::path from;  // where it was in the clone's old home
    std::filesystem::path to;    // where it is now in the user's home
};

// Whether the clone's store is still such a home (it holds links).
bool isOldCloneHome(const std::filesystem::path& store);

// Returns what the old home holds of the user's (files and folders that are neither links nor
// among `ownEntries`) to the user's home: under its own name where that is free, else beside it
// under a name that says which clone it came from ("notes (from Clone 2).txt"); then removes the
// links. What it returned is added to `record` (in the clone's data), for the application to tell
// the user once. Nothing that cannot move is lost: it stays where it was.
Expected<std::vector<ReturnedEntry>> returnOldCloneHome(const std::filesystem::path& store,
                                                        const std::filesystem::path& userHome,
                                                        const std::vector<std::string>& ownEntries,
                                                        std::string_view cloneName,
                                                        const std::filesystem::path& record);

// The entries a clone's record says were returned, and the record removed; none without one.
std::vector<ReturnedEntry> takeReturnedEntries(const std::filesystem::path& record);

}  // namespace velmar::tools
