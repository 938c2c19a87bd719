#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::desktop {

// What a program's own files tell of the files it keeps in the home itself: an ELF program by the
// texts of its read-only data and of its own libraries' (those in its run path, named after it,
// or of its package's making) and by the Lisp it starts from (`lispStartFiles`), a script by its
// text (a Python script with the modules it imports, `importedModuleFiles`, source or compiled).
// Code is read the way it names its entries (`addHomeNamesOf`): a dot-name it joins to the home
// counts (IDLE's '.idlerc'). Only what the files name is known; what a program builds at run time
// from other parts or loads by name (dlopen) tells nothing. A library also names the dot-folder of
// its own name standing alone, as a program builds the path from the home and it (libpurple's
// ".purple").
struct ProgramTraits {
    // The files and folders of the home it names ("~/.viminfo", "$HOME/.vimrc"), as ".viminfo",
    // but not the XDG folders themselves nor the desktop's look (icons, themes, fonts,
    // cursors, X resources), which every clone shares on purpose.
    std::set<std::string> homeFiles;

    bool operator==(const ProgramTraits&) const = default;
    ProgramTraits& operator|=(const ProgramTraits& other);
};

// The traits of a program file (an ELF executable of this machine's word size, or a text
// script); nothing for a file that cannot be read or is neither. `ownLibraries`: libraries of the
// program's own making as its package system lists them (`GeneratedBundleInfo::programLibraries`),
// a library the program needs taken from there by its name.
ProgramTraits readProgramTraits(const std::filesystem::path& program,
                                const std::vector<std::filesystem::path>& ownLibraries = {});

// The traits a text names (a script's, or a program's read-only data).
ProgramTraits traitsOfText(std::string_view text);

// Whether ".NAME" of the home is shared by every program on purpose: the XDG folders and the
// desktop's look (icons, themes, fonts, cursors, X resources and authorities).
bool isSharedHomeName(std::string_view name);

// Whether the file is an ELF program (else a script or something else).
bool isElfProgram(const std::filesystem::path& file);

}  // namespace velmar::desktop
