#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/system/SystemPaths.h"

// Which files of a program's folder its own code names: the daemon's evidence that the program
// writes such a file itself ("Mousepad/accels.scm" in Mousepad's library, "%s/ml.xspf" in VLC's,
// "name.txt" in Gramps' modules). Read from the files of the installed packages built from the
// program's source (its programs, libraries, modules), root's alone, within a bound of bytes.
namespace velmar::helper {

// The files of the installed Debian packages built from the source of these packages, as the
// package database lists them; none where it cannot be read.
std::vector<std::filesystem::path> programSourceFiles(const std::vector<std::string>& packages, const SystemPaths& paths);

// Which of `wanted` (names of files) those files spell, whole, among their texts: executables,
// libraries and scripts, each root's and writable by no one else, up to `byteBudget` bytes read
// in all. A source file's name ("main.c", which a program's own messages name) and a name
// shorter than five characters are never taken as named.
std::set<std::string> namesSpelledByProgramFiles(const std::vector<std::filesystem::path>& files,
                                                 const std::set<std::string>& wanted,
                                                 std::uint64_t byteBudget = 768ull * 1024 * 1024);

}  // namespace velmar::helper
