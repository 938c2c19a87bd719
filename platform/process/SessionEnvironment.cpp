/*
 * Picks the display, session bus and language variables out of an environment, checks their values
 * for one user, and merges them into another environment. Names are matched against two fixed
 * tables, and a value passes a general text check before the check for its own name, some of which
 * look at the file system. A second part packs a whole environment into one string and splits it
 * again; packing and unpacking must agree on the two escapes, "%25" for a percent sign and "%00"
 * between entries.
 */
#include "platform/process/SessionEnvironment.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

extern char** environ;

namespace velmar::process {

namespace {

constexpr std::size_t maximumValueLength = 4096;

constexpr std::string_view fixedNames[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "LANG", "LANGUAGE",
};
constexpr std::string_view localeCategories[] = {
    "LC_ALL",   "LC_CTYPE", "LC_NUMERIC", "LC_TIME",      "LC_COLLATE",     "LC_MONETARY",       "LC_MESSAGES",
    "LC_PAPER", "LC_NAME",  "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Empty text fails here, unlike with a bare std::all_of, so a display of ":" or ":0." is refused
// for its missing digits.
bool allOf(std::string_view text, bool (*allowed)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

bool isPlainText(std::string_view value) {
    if (value.empty() || value.size() > maximumValueLength) return false;
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; as unsigned they pass, so UTF-8 paths are kept.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// An absolute path without "." or ".." steps or doubled slashes.
bool isNormalAbsolutePath(std::string_view value) {
    if (!value.starts_with('/')) return false;
    const std::filesystem::path path(value);
    // "/run/../etc" normalizes to "/etc" and so differs from itself. A path ending in a slash can
    // be its own normal form, hence the separate test, which also refuses "/" alone.
    return path.lexically_normal() == path && !value.ends_with('/');
}

// The path names something of `type` (S_IFREG, S_IFDIR, S_IFSOCK) owned by the user, and its
// last step is no link.
bool isUsersOwn(std::string_view value, uid_t uid, mode_t type) {
    if (!isNormalAbsolutePath(value)) return false;
    struct stat status {};
    if (::lstat(std::string(value).c_str(), &status) != 0) return false;
    return (status.st_mode & S_IFMT) == type && status.st_uid == uid;
}

// An empty name would pass here; isPlainText has already refused it in isFitValue.
bool isSocketName(std::string_view value) {
    return value != "." && value != ".." && value.find('/') == std::string_view::npos;
}

// "[host]:display[.screen]", the host a name or address without slashes.
bool isDisplay(std::string_view value) {
    // The last colon splits, since the host may hold colons itself: "::1:10.0" gives the host
    // "::1", display 10 and screen 0.
    auto colon = value.rfind(':');
    if (colon == std::string_view::npos) return false;
    auto host = value.substr(0, colon);
    auto number = value.substr(colon + 1);
    if (auto dot = number.find('.'); dot != std::string_view::npos) {
        if (!allOf(number.substr(dot + 1), isDigit)) return false;
        number = number.substr(0, dot);
    }
    // The host goes through std::all_of rather than allOf because it may be empty, as in ":0".
    return allOf(number, isDigit) && std::all_of(host.begin(), host.end(), [](char c) {
               return isAsciiAlphanumeric(c) || c == '.' || c == '-' || c == '_' || c == ':';
           });
}

bool isLocaleCharacter(char c) {
    return isAsciiAlphanumeric(c) || c == '_' || c == '.' || c == '@' || c == '-' || c == '+' || c == ',' || c == '=';
}
bool isLocaleListCharacter(char c) { return isLocaleCharacter(c) || c == ':'; }

// A locale name such as "zh_CN.UTF-8" or "sr_RS@latin", never a path; LANGUAGE lists
// several, separated by ':'.
bool isLocaleName(std::string_view value, bool list) {
    return allOf(value, list ? isLocaleListCharacter : isLocaleCharacter);
}

// "unix:path=/run/user/1000/bus[,guid=…]" addresses, separated by ';', each naming a socket
// of the user.
bool isUsersBusAddress(std::string_view value, uid_t uid) {
    constexpr std::string_view transport = "unix:";
    while (!value.empty()) {
        auto end = value.find(';');
        auto address = value.substr(0, end);
        value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
        if (address.empty()) continue;
        if (!address.starts_with(transport)) return false;
        address.remove_prefix(transport.size());
        std::optional<std::string_view> socket;
        while (!address.empty()) {
            auto comma = address.find(',');
            auto pair = address.substr(0, comma);
            address = comma == std::string_view::npos ? std::string_view() : address.substr(comma + 1);
            // A second "path=" fails this test and then the "guid=" one, so an address naming two
            // sockets is refused instead of one of them going unchecked.
            if (pair.starts_with("path=") && !socket) {
                socket = pair.substr(5);
            } else if (!pair.starts_with("guid=") ||
                       !allOf(pair.substr(5), [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); })) {
                return false;
            }
        }
        // Escaped bytes ("%2f") would make the checked path differ from the one used.
        if (!socket || socket->find('%') != std::string_view::npos || !isUsersOwn(*socket, uid, S_IFSOCK))
            return false;
    }
    return true;
}

bool isFitValue(std::string_view name, std::string_view value, uid_t uid) {
    // This comes first for all names: it bounds the length and refuses empty values before a check
    // below touches the file system.
    if (!isPlainText(value)) return false;
    if (name == "XAUTHORITY") return isUsersOwn(value, uid, S_IFREG);
    if (name == "XDG_RUNTIME_DIR") return isUsersOwn(value, uid, S_IFDIR);
    if (name == "WAYLAND_DISPLAY") return value.starts_with('/') ? isUsersOwn(value, uid, S_IFSOCK) : isSocketName(value);
    if (name == "DBUS_SESSION_BUS_ADDRESS") return isUsersBusAddress(value, uid);
    if (name == "DISPLAY") return isDisplay(value);
    // What is left is LANG, LANGUAGE and the LC_ names, as sessionVariablesFor lets no other name
    // through to here.
    return isLocaleName(value, name == "LANGUAGE");
}

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

bool isSessionVariableName(std::string_view name) {
    return std::find(std::begin(fixedNames), std::end(fixedNames), name) != std::end(fixedNames) ||
           std::find(std::begin(localeCategories), std::end(localeCategories), name) != std::end(localeCategories);
}

std::vector<std::string> sessionVariablesFor(uid_t uid, const std::vector<std::string>& environment) {
    std::vector<std::string> kept;
    std::set<std::string_view> seen;
    for (const auto& entry : environment) {
        auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        std::string_view name(entry.data(), equals);
        // The name is marked as seen before its value is checked, so an unfit first entry still
        // shuts out later ones: "LANG=/x" followed by "LANG=C" keeps neither. The set holds views
        // into `environment`, which outlives it.
        if (!isSessionVariableName(name) || !seen.insert(name).second) continue;
        if (isFitValue(name, std::string_view(entry).substr(equals + 1), uid)) kept.push_back(entry);
    }
    return kept;
}

std::vector<std::string> withSessionVariables(const std::vector<std::string>& base,
                                              const std::vector<std::string>& session) {
    std::vector<std::string> environment;
    // Session names are dropped from the base even when `session` has no entry for them, so a
    // value of the base never fills a gap.
    for (const auto& entry : base)
        if (!isSessionVariableName(nameOf(entry))) environment.push_back(entry);
    environment.insert(environment.end(), session.begin(), session.end());
    return environment;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::optional<std::string> variableOf(const std::vector<std::string>& environment, std::string_view name) {
    // The "=" must come right after the name, so a search for "LANG" does not stop at
    // "LANGUAGE=de".
    for (const auto& entry : environment)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

bool addToPackedEnvironment(std::string& packed, std::string_view entry) {
    if (entry.find('=') == std::string_view::npos) return packed.size() <= largestPackedEnvironment;
    // "A=1" and "B=5%" become "A=1%00B=5%25". A percent sign inside an entry is always escaped, so
    // a literal "%00" in a value turns into "%2500" and cannot be taken for a separator.
    if (!packed.empty()) packed += "%00";
    for (char c : entry) {
        if (c == '%') {
            packed += "%25";
        } else {
            packed.push_back(c);
        }
        // Tested after each character, so the value outgrows the limit by a few bytes at most. On
        // false it ends in a partly added entry and is no longer usable.
        if (packed.size() > largestPackedEnvironment) return false;
    }
    return true;
}

std::optional<std::string> packEnvironment(const std::vector<std::string>& environment) {
    std::string packed;
    for (const auto& entry : environment)
        if (!addToPackedEnvironment(packed, entry)) return std::nullopt;
    return packed;
}

std::optional<std::vector<std::string>> unpackEnvironment(std::string_view packed) {
    std::vector<std::string> entries;
    // Without this, the push after the loop would add one empty entry, and the check for "=" would
    // refuse the value.
    if (packed.empty()) return entries;
    std::string entry;
    for (std::size_t at = 0; at < packed.size(); ++at) {
        if (packed[at] != '%') {
            entry.push_back(packed[at]);
            continue;
        }
        // Near the end substr gives fewer than three characters, so a cut escape such as "%2"
        // matches neither form and is refused.
        auto escape = packed.substr(at, 3);
        if (escape == "%25") {
            entry.push_back('%');
        } else if (escape == "%00") {
            entries.push_back(std::move(entry));
            entry.clear();
        } else {
            return std::nullopt;
        }
        // Two characters are skipped here and the third by the loop's own step.
        at += 2;
    }
    // The last entry has no separator after it. A value ending in "%00" therefore leaves an empty
    // entry, which the check below refuses.
    entries.push_back(std::move(entry));
    for (const auto& one : entries)
        if (one.find('=') == std::string::npos || one.starts_with('=')) return std::nullopt;
    return entries;
}

void removeOwnSessionVariables() {
    // The loop runs over a copy, because unsetenv changes the `environ` array that
    // currentEnvironment walks.
    for (const auto& entry : currentEnvironment()) {
        auto name = std::string(nameOf(entry));
        if (isSessionVariableName(name)) ::unsetenv(name.c_str());
    }
}

}  // namespace velmar::process
