#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktopentry/HomeNamesInCode.h"

namespace velmar::desktop {

// The scopes of Emacs Lisp, source (".el") or compiled (".elc"): each top-level form (a function's
// definition, a variable's) is one statement of what of its strings and symbols counts for the
// home (`countsForHomeNames`, `isHomeWord`); a dot-name standing alone is a suffix there. A
// compiled file's documentation, which it keeps apart ("#@47 …"), is none of them.
std::vector<CodeScope> lispFormScopes(std::string_view text);

// The Lisp a program starts from, read from its read-only data: a file it names ("loadup.el") in a
// folder it names by its path ("/usr/share/emacs/28.2/lisp"), and each file that loads by name
// ((load "startup")), taken as the program takes it: compiled where there is a compiled one, else
// its source, compressed or not. Not a file loaded by its full name ("loaddefs.el", the gathered
// definitions of libraries loaded on demand). At most `largestLispFileCount` files.
std::vector<std::filesystem::path> lispStartFiles(std::string_view readOnlyData);

inline constexpr std::size_t largestLispFileCount = 256;

// A Lisp file's text, a compressed one (".gz") inflated; none for a file that cannot be read or
// is larger than 16 MiB.
std::optional<std::string> readLispFile(const std::filesystem::path& file);

}  // namespace velmar::desktop
