/*
 * Collects the dot-names in the home that a program's code refers to, one scope at a time, into a
 * set the caller owns. addHomeNamesOf first finds the variables that hold the home, then those
 * that hold a dot-name, and only then gathers names from the statements, since that last pass
 * needs both. mayNameHomeEntries, countsForHomeNames and isHomeWord let a reader skip text,
 * strings and words beforehand, so they must stay at least as broad as the tests of the home made
 * here.
 */
#include "platform/desktopentry/HomeNamesInCode.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "platform/desktopentry/ProgramTraits.h"
#include "platform/desktopentry/UserFiles.h"

namespace velmar::desktop {

namespace {

// Suffixes programs write that the MIME database may not know.
constexpr std::array<std::string_view, 25> writtenSuffixes{
    ".so",   ".desktop", ".txt",  ".py",  ".pyc",  ".tmp", ".lock", ".pid", ".log", ".bak", ".old",  ".new", ".orig",
    ".swp", ".part",    ".cfg", ".conf", ".ini", ".json", ".xml", ".db",   ".dat", ".sock", ".el", ".elc",
};
// Each prefix takes in the name's leading dot; homePathEntry puts it back in its result.
constexpr std::array<std::string_view, 3> homePrefixes{"~/.", "$HOME/.", "${HOME}/."};
// The variables and calls through which code reads the home's path.
constexpr std::array<std::string_view, 3> environmentReads{"environ", "getenv", "g_getenv"};
// Must hold every word readsHome asks for, or a reader that drops the other words would hide a
// reference to the home.
constexpr std::array<std::string_view, 7> homeWords{"environ", "getenv", "g_getenv", "get_home_dir", "Path", "home",
                                                     "expanduser"};

// Spaces, slashes and "%" are left out, which is what turns away prose and format strings.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '+';
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lowerCased(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

std::set<std::string> mimeSuffixes() {
    std::set<std::string> suffixes;
    const auto globs = readMimeDatabaseFiles({"/usr/share/mime/globs2"});
    for (std::size_t start = 0; start < globs.size();) {
        auto end = globs.find('\n', start);
        if (end == std::string::npos) end = globs.size();
        std::string_view line(globs.data() + start, end - start);
        start = end + 1;
        // "50:text/plain:*.txt", perhaps with ":cs" after it.
        const auto pattern = line.find(":*.");
        if (pattern == std::string_view::npos) continue;
        // Skips ":*" but keeps the dot, so the line "50:text/plain:*.txt" gives ".txt"; the next
        // step cuts off a flag after a further colon.
        auto glob = line.substr(pattern + 2);
        glob = glob.substr(0, glob.find(':'));
        // A pattern with further wildcards stands for no single suffix and is left out.
        if (glob.find_first_of("*?[") == std::string_view::npos) suffixes.insert(lowerCased(glob));
    }
    return suffixes;
}

// ".emacs" of "~/.emacs.d/init.el": the entry of the home a path names, where the string is one.
std::optional<std::string> homePathEntry(std::string_view text) {
    // "$HOME/.vimrc" loses its prefix, leaving "vimrc", and comes back as ".vimrc".
    for (auto prefix : homePrefixes) {
        if (!text.starts_with(prefix)) continue;
        auto name = text.substr(prefix.size());
        name = name.substr(0, std::min(name.find('/'), name.size()));
        // Only the part before the first slash is tested: "~/.emacs or" is refused for its space,
        // while "~/.emacs.d/my file" still gives ".emacs.d".
        if (name.empty() || !std::ranges::all_of(name, isNameCharacter)) return std::nullopt;
        while (name.ends_with('.')) name.remove_suffix(1);
        // Dots at the end were stripped above, so "~/.emacs." gives ".emacs", while "~/../x" is
        // left with nothing and is refused.
        if (name.empty() || name.starts_with('.')) return std::nullopt;
        return "." + std::string(name);
    }
    return std::nullopt;
}

// ".idlerc" of ".idlerc", "/.emacs.d/" and the like: one dot-name standing as a path's part.
std::optional<std::string> dotName(std::string_view text) {
    // At most one slash goes from each end; one left inside fails the character test below, so
    // ".config/app" is no dot-name.
    if (text.starts_with('/')) text.remove_prefix(1);
    if (text.ends_with('/')) text.remove_suffix(1);
    // The length is tested first, so an empty string is never indexed. It also refuses ".", ".."
    // and a dot with a single character.
    if (text.size() < 3 || text.front() != '.' || text[1] == '.' || text[1] == '-' || text.back() == '.') return std::nullopt;
    if (!std::ranges::all_of(text, isNameCharacter) || text.find("..") != std::string_view::npos) return std::nullopt;
    return std::string(text);
}

bool has(const std::vector<std::string>& items, std::string_view item) {
    return std::ranges::find(items, item) != items.end();
}

// Whether the statement itself reads the home's path.
bool readsHome(const CodeStatement& statement) {
    // Words carry no order, so "Path" and "home" need only occur in the same statement. The string
    // "HOME" alone is not enough: it must come with a call or variable that reads the environment.
    const auto& [strings, words, assigned, suffixes] = statement;
    return has(strings, "~") || has(strings, "~/") || has(words, "get_home_dir") ||
           (has(words, "Path") && has(words, "home")) ||
           (has(strings, "HOME") && std::ranges::any_of(environmentReads, [&](auto read) { return has(words, read); }));
}

// ".txt" in `name + ".txt"`; "/.cache-x" added to the home's path is a part of a path all the same.
bool isAddedSuffix(const CodeStatement& statement, const std::string& string) {
    return !string.starts_with('/') && has(statement.suffixes, string);
}

bool isHomeEntryName(const std::string& name) {
    // The shared names are looked up without the leading dot, suffixes with it. The name must not
    // be empty; homePathEntry and dotName both return a dot with something after it.
    return !isSharedHomeName(std::string_view(name).substr(1)) && !isFileSuffix(name);
}

}  // namespace

bool mayNameHomeEntries(std::string_view text) {
    return text.find('~') != std::string_view::npos || text.find("HOME") != std::string_view::npos ||
           text.find("home") != std::string_view::npos;
}

bool countsForHomeNames(std::string_view string) {
    return string.starts_with('.') || string.starts_with("/.") || string.starts_with('~') ||
           string.starts_with("$HOME") || string.starts_with("${HOME}") || string == "HOME";
}

bool isHomeWord(std::string_view word) { return std::ranges::find(homeWords, word) != homeWords.end(); }

bool isFileSuffix(std::string_view name) {
    // Built on the first call and kept while the process runs, so suffixes the database gains
    // later are not seen.
    static const std::set<std::string> known = mimeSuffixes();
    const auto lower = lowerCased(name);
    return std::ranges::find(writtenSuffixes, lower) != writtenSuffixes.end() || known.contains(lower);
}

void addHomeNamesOf(const CodeScope& scope, std::set<std::string>& files) {
    // The scope's variables that hold the home (or a path in it), and those that hold a dot-name.
    std::set<std::string> homeVariables;
    std::map<std::string, std::string> dotNameVariables;
    // Looks into homeVariables by reference, so its answer widens as the loop below fills the set.
    auto refersToHome = [&](const CodeStatement& statement) {
        return readsHome(statement) ||
               std::ranges::any_of(statement.words, [&](const std::string& word) { return homeVariables.contains(word); });
    };
    // Repeats until a pass adds nothing, because a variable may be used above the statement that
    // gives it the home. With `b = a + "/x"` before `a = expanduser("~")`, the first pass adds a,
    // the second b, and the third ends the loop. Each further pass needs a new variable, so it
    // terminates.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& statement : scope) {
            if (statement.assigned.empty() || homeVariables.contains(statement.assigned)) continue;
            if (refersToHome(statement)) grew = homeVariables.insert(statement.assigned).second;
        }
    }
    // Exactly one string and one word are asked for, so a value built from several parts is not
    // taken for a plain dot-name. Where a variable is assigned twice, the first name stands.
    for (const auto& statement : scope)
        if (!statement.assigned.empty() && statement.strings.size() == 1 && statement.words.size() == 1)
            if (auto name = dotName(statement.strings.front()); name && !isAddedSuffix(statement, statement.strings.front()))
                dotNameVariables.emplace(statement.assigned, *name);

    for (const auto& statement : scope) {
        // A whole path in the home speaks for itself and needs no other sign of the home in its
        // statement.
        for (const auto& string : statement.strings)
            if (auto entry = homePathEntry(string); entry && isHomeEntryName(*entry)) files.insert(*entry);
        if (!refersToHome(statement)) continue;
        for (const auto& string : statement.strings)
            if (auto name = dotName(string); name && !isAddedSuffix(statement, string) && isHomeEntryName(*name))
                files.insert(*name);
        // With `cfgDir = '.idlerc'` recorded above, a statement that joins cfgDir to a variable
        // holding the home adds ".idlerc", though the string is not in that statement.
        for (const auto& word : statement.words)
            if (auto found = dotNameVariables.find(word); found != dotNameVariables.end() && isHomeEntryName(found->second))
                files.insert(found->second);
    }
}

}  // namespace velmar::desktop
