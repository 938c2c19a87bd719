/*
 * Parses the text of a desktop entry and answers questions about its main group. The parser stores
 * each value as written, with its escapes, and the accessors unescape at the time of the lookup,
 * because a list has to tell an escaped semicolon from a separator first. Localized lookups work
 * on the same map, where the locale is part of the key. The two checks at the end build on these
 * accessors to tell whether an entry is an application and whether a desktop shows it.
 */
#include "platform/desktopentry/DesktopEntryFile.h"

#include "platform/desktopentry/ExecLine.h"

#include <algorithm>

namespace velmar::desktop {

namespace {

// The carriage return is included so that files with Windows line ends parse the same. The result
// points into `text` and must not outlive it.
std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Unescapes, keeping "\;" as it is where a list will split on ";".
std::string unescaped(std::string_view text, bool keepSemicolonEscape) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as a plain character.
        if (text[i] != '\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        char next = text[++i];
        switch (next) {
        case 's': result += ' '; break;
        case 'n': result += '\n'; break;
        case 't': result += '\t'; break;
        case 'r': result += '\r'; break;
        case '\\': result += '\\'; break;
        case ';': result += keepSemicolonEscape ? "\\;" : ";"; break;
        default:
            // An unknown escape keeps its backslash, so "\q" comes out unchanged.
            result += '\\';
            result += next;
        }
    }
    return result;
}

}  // namespace

std::string unescapeDesktopValue(std::string_view raw) { return unescaped(raw, false); }

// Stops at the first broken line and reports its number, counted from 1. Blank lines and comments
// count too, so the number matches what an editor shows.
Expected<DesktopEntryFile> DesktopEntryFile::parse(std::string_view text) {
    DesktopEntryFile entry;
    bool inMainGroup = false;
    bool sawGroup = false;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        // The last line may lack a newline; `start` then moves past the end of the text and the
        // loop stops.
        if (end == std::string_view::npos) end = text.size();
        auto line = trimmed(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        auto broken = [&](std::string_view why) {
            return failure("line " + std::to_string(lineNumber) + ": " + std::string(why));
        };
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // A lone "[" is caught here too, as its last character is not "]", so the line has at
            // least two characters when they are cut off below.
            if (line.back() != ']') return broken("an unclosed group header");
            auto group = line.substr(1, line.size() - 2);
            if (group == "Desktop Entry") {
                // This also refuses a second main group, since a group has been seen by then.
                if (sawGroup) return broken("the main group is not the first group");
                inMainGroup = true;
            } else {
                if (!sawGroup) return broken("the first group is not the main group");
                inMainGroup = false;
            }
            sawGroup = true;
            continue;
        }
        auto equals = line.find('=');
        if (!sawGroup) return broken("a key before any group");
        if (equals == std::string_view::npos || equals == 0) return broken("neither a group, a key nor a comment");
        // Lines of other groups must still be well formed, but their keys are not stored, so they
        // cannot clash with those of the main group.
        if (!inMainGroup) continue;
        auto key = std::string(trimmed(line.substr(0, equals)));
        if (key.empty()) return broken("an empty key");
        if (entry.values_.contains(key)) return broken("the key " + key + " given twice");
        // Splits at the first equals sign alone: "Exec=env A=1 app" gives the key "Exec" and the
        // value "env A=1 app".
        entry.values_.emplace(std::move(key), std::string(trimmed(line.substr(equals + 1))));
    }
    if (!sawGroup) return failure("no \"Desktop Entry\" group");
    return entry;
}

// A missing key and an empty value both give an empty string; `has` tells them apart.
std::string DesktopEntryFile::value(std::string_view key) const {
    auto found = values_.find(key);
    return found == values_.end() ? std::string() : unescaped(found->second, false);
}

bool DesktopEntryFile::has(std::string_view key) const { return values_.find(key) != values_.end(); }

bool DesktopEntryFile::boolean(std::string_view key) const {
    auto text = value(key);
    return text == "true" || text == "1";
}

std::vector<std::string> splitDesktopList(std::string_view text) {
    std::vector<std::string> items;
    std::string item;
    auto flush = [&] {
        // Empty items are dropped, so the semicolon that usually ends a list adds nothing. The
        // text "a;b\;c;" gives "a" and "b;c".
        auto kept = trimmed(item);
        if (!kept.empty()) items.emplace_back(kept);
        item.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ';') {
            item += ';';
            ++i;
        } else if (text[i] == ';') {
            flush();
        } else {
            item += text[i];
        }
    }
    flush();
    return items;
}

std::vector<std::string> DesktopEntryFile::list(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return {};
    // The escaped semicolons have to survive the unescaping, or splitDesktopList would cut an item
    // in two at each of them.
    return splitDesktopList(unescaped(found->second, true));
}

std::string DesktopEntryFile::localizedValue(std::string_view key, std::string_view locale) const {
    // lang_COUNTRY.ENCODING@MODIFIER: the encoding never takes part in the match.
    std::string name(locale), modifier;
    // The modifier is cut off before the encoding, because it comes after it: erasing from the dot
    // first would lose it.
    if (auto at = name.find('@'); at != std::string::npos) {
        modifier = name.substr(at + 1);
        name.erase(at);
    }
    if (auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    std::string language = name, country;
    if (auto underscore = name.find('_'); underscore != std::string::npos) {
        country = name.substr(underscore + 1);
        language.erase(underscore);
    }
    // From the most specific to the least: "sr_RS.UTF-8@latin" tries sr_RS@latin, sr_RS, sr@latin
    // and sr, in that order.
    std::vector<std::string> candidates;
    if (!country.empty() && !modifier.empty()) candidates.push_back(language + "_" + country + "@" + modifier);
    if (!country.empty()) candidates.push_back(language + "_" + country);
    if (!modifier.empty()) candidates.push_back(language + "@" + modifier);
    candidates.push_back(language);
    // The C and POSIX locales and an empty one ask for the plain key. A localized key with an
    // empty value is passed over for the next candidate.
    if (!language.empty() && language != "C" && language != "POSIX")
        for (const auto& candidate : candidates)
            if (auto found = values_.find(std::string(key) + "[" + candidate + "]");
                found != values_.end() && !found->second.empty())
                return unescaped(found->second, false);
    return value(key);
}

std::map<std::string, std::string> DesktopEntryFile::localizedValues(std::string_view key) const {
    std::map<std::string, std::string> values;
    const std::string prefix = std::string(key) + "[";
    // The map is sorted, so the keys that start with the prefix stand next to each other and the
    // walk can end at the first one that does not.
    for (auto found = values_.lower_bound(prefix); found != values_.end() && found->first.starts_with(prefix); ++found) {
        const auto& name = found->first;
        // Skips keys without a closing bracket and those with nothing between the brackets, such
        // as "Name[]". For "Name[de]" the prefix has 5 of the 8 characters, which leaves "de".
        if (name.back() != ']' || name.size() == prefix.size() + 1) continue;
        auto text = unescaped(found->second, false);
        if (!text.empty()) values.emplace(name.substr(prefix.size(), name.size() - prefix.size() - 1), std::move(text));
    }
    return values;
}

// An entry marked Hidden is turned down even if it is otherwise complete, and so is one whose Exec
// line cannot be split.
bool isApplicationEntry(const DesktopEntryFile& entry) {
    return entry.value("Type") == "Application" && !entry.boolean("Hidden") && !entry.value("Name").empty() &&
           splitExecLine(entry.value("Exec")).has_value();
}

bool isShownInDesktops(const DesktopEntryFile& entry, std::string_view currentDesktops) {
    const auto only = entry.list("OnlyShowIn");
    const auto hiddenIn = entry.list("NotShowIn");
    // Desktops are tried in the order given and the first one found in either list decides. With
    // "ubuntu:GNOME" and OnlyShowIn=GNOME, the first is in neither list and the second shows the
    // entry. Empty names are skipped.
    for (std::size_t start = 0; start <= currentDesktops.size();) {
        auto end = currentDesktops.find(':', start);
        if (end == std::string_view::npos) end = currentDesktops.size();
        const auto desktop = currentDesktops.substr(start, end - start);
        start = end + 1;
        if (desktop.empty()) continue;
        if (std::ranges::find(only, desktop) != only.end()) return true;
        if (std::ranges::find(hiddenIn, desktop) != hiddenIn.end()) return false;
    }
    // No desktop was named in either list: an entry that limits itself to certain desktops stays
    // hidden, any other is shown.
    return !entry.has("OnlyShowIn");
}

}  // namespace velmar::desktop
