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

// The command a launch runs: the words with their field codes dealt with. The launch
// arguments go where the first %u, %U, %f or %F stood (after the other words when there is
// none). When they hold an option ("-…", the launch configuration of a clone) and a "--"
// word stands right in front of the code, they go before that "--", so that they stay options. "%%" is "%"; every other field code is dropped, a word made of
// one alone with it.
std::vector<std::string> expandExecWords(const std::vector<std::string>& words,
                                         const std::vector<std::string>& launchArguments);

// The program an "Exec" line starts, past an "env NAME=value …" prefix: its first word, or
// the first word after env's assignments and options. None when there is none.
std::optional<std::string> execProgram(const std::vector<std::string>& words);

}  // namespace velmar::desktop
