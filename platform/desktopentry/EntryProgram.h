#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program an application entry runs as the application, told from its "Exec" line: what
// runs past `env`, the one plain command a shell's "-c" runs, the script an interpreter runs.
// Never a shell or interpreter by itself: the user runs those for everything.
namespace velmar::desktop {

// The word of that program or script: none for a shell line that is more than one plain
// command (operators, substitutions), an interpreter with no script (a module, a command line,
// the interpreter alone), or words that name nothing.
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

// The words of a shell command line ("-c" of sh), quotes and backslashes undone; none when it
// holds more than words (";", "|", "&", redirections, parentheses, substitutions, a newline).
std::optional<std::vector<std::string>> splitPlainShellCommand(std::string_view line);

}  // namespace velmar::desktop
