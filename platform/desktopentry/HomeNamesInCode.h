#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// The entries of the home a program's code names, read from its code as each language's reader
// gives it (PythonCode, LispCode): a string that is a path in the home ("~/.emacs"), and a
// dot-name the code joins to the home itself (IDLE's `cfgDir = '.idlerc'` joined to
// `os.path.expanduser('~')`, Emacs's `(concat "~" user-name "/.emacs.d/")`). One rule for every
// language, so that what counts does not depend on how a program was written.
namespace velmar::desktop {

// One statement of a program's code (a logical line of Python source; a whole function of
// compiled code or of Lisp, whose readers tell no finer).
struct CodeStatement {
    // Its string literals as written, those that count for the home (`countsForHomeNames`) at least.
    std::vector<std::string> strings;
    std::vector<std::string> words;     // the names it uses: variables, attributes, functions, symbols
    std::string assigned;               // the variable it assigns, where it is "name = …"
    std::vector<std::string> suffixes;  // of its strings, those it adds to another with "+" (name + ".txt")

    bool operator==(const CodeStatement&) const = default;
};

// One function of it, or the top level of a file: the reach of its variables.
using CodeScope = std::vector<CodeStatement>;

// Adds the entries of the home a scope names to `files` (as ".name"):
// - a string that is a path in the home as a whole ("~/.emacs", "$HOME/.vimrc"), not prose that
//   mentions one;
// - a dot-name string (".idlerc", "/.emacs.d/") in a statement that also refers to the home
//   ("~" with expanduser in Python, "~" alone in Lisp, Path.home(), GLib's get_home_dir, the HOME
//   variable), directly or through a variable the scope assigns one of them to. Never a file's
//   suffix (".so", ".desktop", ".txt", any the shared MIME database knows), a string the code adds
//   to another one, a name that only lies beside another path (".git" of a project), the XDG
//   folders nor the desktop's look.
void addHomeNamesOf(const CodeScope& scope, std::set<std::string>& files);

// Whether a text may name an entry of the home by that rule at all (it holds "~", "HOME" or
// "home"): one that does not need no reading.
bool mayNameHomeEntries(std::string_view text);

// Whether a string of code counts for the rule (a dot-name, the home, a path in it), and a word
// (a name through which code takes the home): a reader may leave out every other one where its
// language has no variables the rule follows.
bool countsForHomeNames(std::string_view string);
bool isHomeWord(std::string_view word);

// Whether ".name" is a file's suffix rather than a name: one programs commonly write, or a glob
// "*.name" of the shared MIME database (/usr/share/mime/globs2, read once), without regard to case.
bool isFileSuffix(std::string_view name);

}  // namespace velmar::desktop
