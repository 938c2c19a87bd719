#pragma once

#include <string_view>
#include <vector>

#include "platform/desktopentry/HomeNamesInCode.h"

namespace velmar::desktop {

// The scopes of Python source: each function's and class's body, and the top level of the file;
// a statement is a logical line, with its names and those of its strings that count for the home
// (`countsForHomeNames`). What of the language it does not need (a semicolon's second statement, a
// lambda's own scope) is taken with the statement around it.
std::vector<CodeScope> pythonSourceScopes(std::string_view text);

// The scopes of a compiled module (a ".pyc" of Python 3.8 or later, from its header on): each code
// object's constants and names as one statement. None for a file it cannot read whole.
std::vector<CodeScope> pythonCompiledScopes(std::string_view bytes);

}  // namespace velmar::desktop
