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

// `open --before-deletion`'s status where something of the user's is left (named on its output).
inline constexpr int userEntriesLeftStatus = 5;
// The status of `open --before-deletion` where an entry of the clone's data that it reads is no
// file (a FIFO or a device put in its place, which a read would wait on for good): the entry and
// what it is are named on the output, and the clone is not deleted.
inline constexpr int unreadableEntryStatus = 6;

// Where a clone's data records what went back, for the application to tell once.
inline constexpr char returnedRecordName[] = ".velmar-returned-to-home";

// Beside the store ("UserData"): what could not go back from an old home keeps it one.
inline constexpr char oldHomeLeftMarker[] = ".velmar-old-home";

// Whether the clone's store is still such a home: it holds links, or what could not go back.
bool isOldCloneHome(const std::filesystem::path& store);

// Returns what the old home holds of the user's (files and folders that are neither links nor
// the clone's own, `isCloneOwnName` of `ownEntries`: whatever else its name, ".vimrc.local" beside
// an own ".vimrc" included) to the user's home: under its own name where that is free, else
// beside it under a name that says which clone it came from ("notes (from Clone 2).txt"); then
// removes the links. What it returned is added to `record` (in the clone's data), for the application to tell
// the user once. Nothing that cannot move is lost: it stays where it was.
Expected<std::vector<ReturnedEntry>> returnOldCloneHome(const std::filesystem::path& store,
                                                        const std::filesystem::path& userHome,
                                                        const std::vector<std::string>& ownEntries,
                                                        std::string_view cloneName,
                                                        const std::filesystem::path& record);

// What the old home still holds of the user's: its entries that are neither links nor the
// clone's own, and those of its ".local" that are no links. Sorted.
std::vector<std::filesystem::path> userEntriesLeftInOldHome(const std::filesystem::path& store,
                                                            const std::vector<std::string>& ownEntries);

// Before a clone that does not run is deleted: what its old data holds of the user's goes back,
// the old home's to the user's home (`returnOldCloneHome`, recorded) and the items of a trash
// of its own into the user's trash (`userTrash`, `returnOwnTrash`); and what could not go back,
// which the deletion is refused on.
struct OldCloneDataReturn {
    std::vector<ReturnedEntry> returned;
    std::vector<std::filesystem::path> left;
};
OldCloneDataReturn returnOldCloneData(const std::filesystem::path& cloneBundle, const std::filesystem::path& userHome,
                                      const std::filesystem::path& userTrash, const std::vector<std::string>& ownEntries,
                                      std::string_view cloneName);

// The entries a clone's record says were returned, and the record removed; none without one.
std::vector<ReturnedEntry> takeReturnedEntries(const std::filesystem::path& record);

}  // namespace velmar::tools
