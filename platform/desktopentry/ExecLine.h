#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::desktop {

// An "Exec" value (its string escapes already undone) split into words as the format quotes
// them: words part at spaces and tabs; inside double quotes a backslash keeps the next " ` $
// or \ as it is. None for an unclosed quote or a line without words. Never a shell line.
std::optional<std::vector<std::string>> splitExecLine(std::string_view exec);

// Why the words cannot be run: a field code the Desktop Entry Specification does not list
// ("%x") makes the whole command line invalid. None when every code is known.
std::optional<std::string> execFieldCodeProblem(const std::vector<std::string>& words);

// What the entry's own field codes stand for in a launch.
struct ExecFieldValues {
    std::string name;      // %c: the Name in the launch's language
    std::string icon;      // %i: the Icon value, empty when the entry has none
    std::string location;  // %k: the entry's file
};

// The command a launch runs: the words with their field codes expanded. The launch arguments
// go where the first %u, %U, %f or %F stood (after the other words when there is none). When
// they hold an option ("-…", the launch configuration of a clone) and a "--" word stands right
// in front of the code, they go before that "--", so that they stay options. "%%" is "%"; %i
// is "--icon" and the icon, nothing without one; %c and %k are the name and the location; the
// deprecated codes (%d %D %n %N %v %m) are dropped, a word made of one alone with it. Unknown
// codes are for `execFieldCodeProblem` to refuse; here they are dropped.
std::vector<std::string> expandExecWords(const std::vector<std::string>& words,
                                         const std::vector<std::string>& launchArguments,
                                         const ExecFieldValues& values = {});

// The commands of a launch: one per argument where the line takes a single file or URL (%f,
// %u) and several arguments come, none of them an option; else the one command of
// `expandExecWords`.
std::vector<std::vector<std::string>> expandExecCommands(const std::vector<std::string>& words,
                                                         const std::vector<std::string>& launchArguments,
                                                         const ExecFieldValues& values);

// The program an "Exec" line starts, past an "env NAME=value …" prefix: its first word, or
// the first word after env's assignments and options. None when there is none.
std::optional<std::string> execProgram(const std::vector<std::string>& words);

// The program a "Terminal=true" entry runs in: Debian's alternative for the terminal emulators,
// each of which takes "-e" and the command after it.
inline constexpr char terminalEmulatorProgram[] = "x-terminal-emulator";

}  // namespace velmar::desktop
