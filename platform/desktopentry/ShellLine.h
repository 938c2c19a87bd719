#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The simple commands of a shell's "-c" line, as far as they can be read without running
// anything: what an entry started through a shell runs.
namespace velmar::desktop {

// One word of a shell line, its quotes and backslashes undone.
struct ShellWord {
    std::string text;
    // It holds a parameter's value ("$DISPLAY", "$@", "${1//x/y}"): what it is is known only
    // when the line runs.
    bool expands = false;

    bool operator==(const ShellWord&) const = default;
};

using ShellCommand = std::vector<ShellWord>;

// The simple commands of the line in their order, split at ";", "&", "|", "&&", "||" and new
// lines: the keywords of "if", "while" and "until" and of a group ("{", "}", "!") before a
// command, its assignments and its redirections left out; a command of assignments alone is no
// command. None for a line that holds what cannot be read: a substitution ("$(…)", "`…`"), a
// subshell or a function, "for", "case", "select", "eval", "source" or ".", an unclosed quote.
std::optional<std::vector<ShellCommand>> shellCommandsOf(std::string_view line);

}  // namespace velmar::desktop
