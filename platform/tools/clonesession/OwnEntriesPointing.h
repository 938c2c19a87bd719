#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// A clone's programs are pointed at the clone's own entries of the home by a library of ours
// that the loader preloads into each (platform/tools/ownentries): a call of the C library that
// names "$HOME/.viminfo" or "$HOME/.vim/…" is made on the same name below the clone's store. A
// bind cannot do that for a file (a file bound over another cannot be renamed over, as programs
// save), and a bind over the user's entry goes the moment the user's own program replaces it.

// Names the file that says what to point where, for the library.
inline constexpr char ownEntriesVariable[] = "VELMAR_OWN_ENTRIES";
// The library, installed beside the tools.
inline constexpr char ownEntriesLibrary[] = "libvelmar-ownentries.so";

// Whether a name of the home is one of `names`, as the library tells it: the name itself, without
// regard to case, or it and a "." or "~" and more (".viminfo.tmp").
bool isPointedName(std::string_view name, const std::vector<std::string>& names);

// Writes that file: the user's home, the clone's store, then the names, one a line. None of
// them may hold a line feed.
Status writeOwnEntriesPointing(const std::filesystem::path& file, const std::filesystem::path& userHome,
                               const std::filesystem::path& store, const std::vector<std::string>& names);

// `environment` with `library` preloaded (first, and once) and the variable naming `file`. An
// environment of a clone's (a start from inside one) loses that clone's. Without a library
// (none installed, or one whose path the loader's list cannot hold), nothing is pointed.
std::vector<std::string> withOwnEntriesPointing(std::vector<std::string> environment,
                                                const std::optional<std::filesystem::path>& library,
                                                const std::filesystem::path& file);

}  // namespace velmar::tools
