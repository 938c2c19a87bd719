#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program an application entry runs as the application, told from its "Exec" line: what
// runs past `env` and the launchers that only change how it runs (`nice`, `setsid`, `flatpak
// run`: the application it names), the one program every command of a shell's "-c" line runs,
// the script an interpreter runs. Never a shell, interpreter or launcher by itself: the user
// runs those for everything.
namespace velmar::desktop {

// The word of that program or script: none for a shell line whose commands run more than one
// program or what cannot be read (substitutions, a program named by a variable), an interpreter
// with no script (a module, a command line, the interpreter alone), or words that name nothing.
std::optional<std::string> entryOwnProgramWord(const std::vector<std::string>& execWords);

// The same program's word with the entry's own arguments after it, as the program is started
// with them ("gvim", "-f"); the launch's arguments (its field codes) left out.
std::optional<std::vector<std::string>> entryOwnProgramCommand(const std::vector<std::string>& execWords);

// Where the word is on this machine: itself when absolute, below the entry's working folder
// ("Path") when it holds a "/", else the first executable of that name in the folders; links
// not resolved ("/usr/bin/jedit", as a script run through it sees itself named). None when
// nothing of that name is found.
std::optional<std::filesystem::path> entryProgramPlace(std::string_view word, const std::filesystem::path& workingFolder,
                                                       const std::vector<std::filesystem::path>& folders);

// The same with its links resolved, a regular file; none when nothing is there.
std::optional<std::filesystem::path> locateEntryProgram(std::string_view word, const std::filesystem::path& workingFolder,
                                                        const std::vector<std::filesystem::path>& folders);

}  // namespace velmar::desktop
