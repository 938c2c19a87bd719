#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// A clone's programs are pointed at the clone's own entries of the home by a library of ours
// that the loader loads into each (platform/tools/ownentries): a call of the C library that
// names "$HOME/.viminfo" or "$HOME/.vim/…" is made on the same name below the clone's store. A
// bind cannot do that for a file (a file bound over another cannot be renamed over, as programs
// save), and a bind over the user's entry goes the moment the user's own program replaces it.
// What the library points where it reads from the map beside it, which the session's root step
// binds in the session's mount namespace (OwnEntriesPointingMounts).

// The library, installed beside the tools, and its map beside it.
inline constexpr char ownEntriesLibrary[] = "libvelmar-ownentries.so";
inline constexpr char ownEntriesMapName[] = "velmar-own-entries";

// The map: the user's home, the clone's store, then the names, one a line. A folder's name that
// holds a line feed has no map.
Expected<std::string> ownEntriesMapText(const std::filesystem::path& userHome, const std::filesystem::path& store,
                                        const std::vector<std::string>& names);

}  // namespace velmar::tools
