#include "platform/tools/clonesession/CloneOwnName.h"

#include <algorithm>

namespace velmar::tools {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// mkstemp's six letters and digits, mixed as random ones are: a word or a number of the user's
// (".vimrc.backup", ".vimrc.Backup", ".vimrc.201905") is none.
bool isRandomSuffix(std::string_view suffix) {
    if (suffix.size() != 6 || !std::ranges::all_of(suffix, [](char c) { return isDigit(c) || isLower(c) || isUpper(c); }))
        return false;
    const int kinds = int(std::ranges::any_of(suffix, isDigit)) + int(std::ranges::any_of(suffix, isLower)) +
                      int(std::ranges::any_of(suffix, isUpper));
    const bool capitalisedWord = isUpper(suffix.front()) && std::ranges::all_of(suffix.substr(1), isLower);
    return kinds >= 2 && !capitalisedWord;
}

// ".~12~"
bool isNumberedBackup(std::string_view suffix) {
    return suffix.size() >= 4 && suffix.starts_with(".~") && suffix.ends_with('~') &&
           std::ranges::all_of(suffix.substr(2, suffix.size() - 3), isDigit);
}

bool isFormOf(std::string_view name, std::string_view own) {
    if (own.empty()) return false;
    if (name == own) return true;
    if (name.size() == own.size() + 2 && name.substr(2) == own && name.starts_with(".#")) return true;
    if (name.size() == own.size() + 2 && name.substr(1, own.size()) == own && name.front() == '#' && name.back() == '#')
        return true;
    // Vim's viminfo: ".viminfo.tmp", else ".viminfz.tmp" and down the alphabet.
    if (name.size() == own.size() + 4 && own.size() >= 2 && name.ends_with(".tmp") &&
        name.substr(0, own.size() - 1) == own.substr(0, own.size() - 1) && isLower(name[own.size() - 1]))
        return true;
    if (!name.starts_with(own)) return false;
    const auto suffix = name.substr(own.size());
    if (suffix == "~" || suffix == ".tmp" || suffix == ".lock") return true;
    if (suffix.size() == 4 && suffix.starts_with(".sw") && suffix[3] >= 'a' && suffix[3] <= 'p') return true;
    if (suffix.size() == 7 && suffix.front() == '.' && isRandomSuffix(suffix.substr(1))) return true;
    return isNumberedBackup(suffix);
}

}  // namespace

bool isCloneOwnName(std::string_view name, const std::vector<std::string>& ownNames) {
    return std::ranges::any_of(ownNames, [&](const std::string& own) { return isFormOf(name, own); });
}

}  // namespace velmar::tools
