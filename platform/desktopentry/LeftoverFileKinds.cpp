/*
 * Sorts one file of a program's folder into the user's or the program's own by taking the evidence
 * in turn: first its contents, then its name as a kind of user file, then its name as something
 * programs write or make up. The first step that decides ends the search. What passes every step
 * counts as the user's, marked unsettled. No state is kept between calls.
 */
#include "platform/desktopentry/LeftoverFileKinds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "platform/desktopentry/UserFileContents.h"

namespace velmar::desktop {

namespace {

// Suffixes of what programs write themselves, in lower case.
constexpr std::array<std::string_view, 28> programWrittenSuffixes{
    "conf", "cfg",  "ini",   "rc",    "json",    "xml",  "yaml",  "yml",  "toml",  "plist",
    "log",  "lock", "lck",   "pid",   "state",   "bak",  "old",   "tmp",  "temp",  "pref",
    "prefs", "list", "cache", "session", "history", "xbel", "properties", "desktop",
};

std::string lowerCased(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Empty text fails, so the empty suffix of "name." is not taken for a rotated log's number. The
// cast matters because the <cctype> tests are undefined for negative char values.
bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() && std::ranges::all_of(text, [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

bool isUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
        if (dash ? text[at] != '-' : std::isxdigit(static_cast<unsigned char>(text[at])) == 0) return false;
    }
    return true;
}

// Shorter hexadecimal text does not count, since words can be spelled in it: "facade" passes as a
// name, while "1000" is caught by its digits.
bool isMadeUpPart(std::string_view part) {
    return (part.size() >= 16 && allOf(part, std::isxdigit)) || isUuid(part) || (part.size() >= 3 && allOf(part, std::isdigit));
}

}  // namespace

bool isProgramWrittenName(std::string_view name) {
    const auto dot = name.rfind('.');
    // No suffix: settings files such as "sessionrc", "config", a dot-file.
    if (dot == std::string_view::npos || dot == 0) return true;
    const auto suffix = lowerCased(name.substr(dot + 1));
    if (allOf(suffix, std::isdigit)) return true;  // a rotated log: "log.0", "app.log.1"
    return std::ranges::find(programWrittenSuffixes, suffix) != programWrittenSuffixes.end();
}

bool isMachineMadeName(std::string_view name) {
    // Without a dot, rfind gives npos and the minimum takes the whole name as the stem.
    auto stem = name.substr(0, std::min(name.rfind('.'), name.size()));
    if (isMadeUpPart(stem)) return true;
    const auto dot = stem.rfind('.');
    return dot != std::string_view::npos && isMadeUpPart(stem.substr(dot + 1));
}

LeftoverFile tellLeftoverFile(std::string_view name, std::string_view folderName, const DocumentSuffixes& opened,
                              std::optional<std::string_view> head, std::uint64_t size) {
    // A kind found in the contents is settled even under a machine-made name, so this comes before
    // the name tests.
    if (head)
        if (auto kind = userFileKindOfContent(*head, name, size)) return {kind, false};
    // Kinds other than these two are settled by name alone, even for a link or an empty file.
    if (auto kind = userFileKindOf(name, false, opened, folderName)) {
        if (*kind != UserFileKind::note && *kind != UserFileKind::openedDocument) return {kind, false};
        // What a program keeps of what it was given goes by names it makes up.
        if (isMachineMadeName(name)) return {};
        return {kind, true};
    }
    // A link holds nothing, an empty file neither.
    if (!head || size == 0 || isProgramWrittenName(name) || isMachineMadeName(name)) return {};
    return {UserFileKind::userMade, true};
}

}  // namespace velmar::desktop
