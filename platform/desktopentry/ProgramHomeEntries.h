#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktopentry/GeneratedApplicationSet.h"

// The entries of the home folder itself (".jedit", ".mozilla", ".viminfo") that a program keeps
// there as its own, beside what it keeps in the XDG folders. One answer for a clone's home (these
// are the clone's own; every other entry of the home stays the user's) and for the uninstall's
// leftovers in the home.
namespace velmar::desktop {

struct ProgramHomeEntry {
    enum class Basis {
        programName,     // "." and a name the application goes by: its entry's id, StartupWMClass, program
        productName,     // "." and its product's name
        namedByProgram,  // its program's own files name it ("~/.viminfo")
        knownProfile,    // the profile folder of a program that keeps it under its maker's name
    };
    std::string name;  // as the home spells it
    Basis basis = Basis::programName;
    // The other installed applications whose names hold it too (their display names).
    std::vector<std::string> alsoClaimedBy{};
    // It goes by the name only in another case than the program spells it: not the program's
    // own for its uninstall.
    bool isOtherSpelling = false;

    bool operator==(const ProgramHomeEntry&) const = default;
};

// The folder a program keeps its profiles in when it is named after the program's maker rather
// than after the program ("mozilla" of "firefox-esr"): "." and it in the home, and it in the
// XDG configuration and cache folders. None for any other program.
std::optional<std::string> knownProfileFolderName(const std::string& programFileName);

// Which of `homeListing` (the names directly in the home) the program keeps: a dot-entry that is
// "." and one of `names` (as spelled, else in another case: `isOtherSpelling`), one of
// `namedHomeFiles`, or the known profile
// folder of `programFileName`. Never the XDG folders nor the desktop's look, which are no
// program's. Each entry once, in the order of `homeListing`.
std::vector<ProgramHomeEntry> programHomeEntries(const std::vector<LeftoverName>& names,
                                                 const std::set<std::string>& namedHomeFiles,
                                                 const std::optional<std::string>& programFileName,
                                                 const std::vector<std::string>& homeListing);

}  // namespace velmar::desktop
