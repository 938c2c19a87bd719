/*
 * Tells a file's kind from its first bytes, trying the most definite signs first. Binary
 * signatures must stand at the very start, while PEM labels and the "<KeyFile>" tag may stand
 * anywhere in the head. The name and the whole file's size matter only at the end, for key files
 * that have no marker of their own.
 */
#include "platform/desktopentry/UserFileContents.h"

#include <algorithm>
#include <cctype>

namespace velmar::desktop {

namespace {

// The length is given because the text ends in a NUL, which would otherwise be left out.
constexpr std::string_view sqliteHeader{"SQLite format 3\0", 16};
// KeePass's signature: its first word, then the second of a KeePass 2 or a KeePass 1 database.
constexpr std::string_view keepassSignature{"\x03\xd9\xa2\x9a", 4};
constexpr std::string_view keepass2Signature{"\x67\xfb\x4b\xb5", 4};
constexpr std::string_view keepass1Signature{"\x65\xfb\x4b\xb5", 4};

// Lowers only the name, so the suffix must be given in lower case; a name that is nothing but the
// suffix does not match.
bool endsWithCaseless(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() &&
           std::ranges::equal(name.substr(name.size() - suffix.size()), suffix,
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The label of each PEM block that begins in the text ("OPENSSH PRIVATE KEY", "CERTIFICATE").
template <class Visit>
void forEachPemLabel(std::string_view text, Visit visit) {
    constexpr std::string_view begin = "-----BEGIN ";
    for (auto at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at + 1)) {
        const auto start = at + begin.size();
        const auto end = text.find("-----", start);
        const auto line = text.find('\n', start);
        // A label must close on its own line; otherwise the search goes on just after this
        // beginning.
        if (end == std::string_view::npos || (line != std::string_view::npos && line < end)) continue;
        visit(text.substr(start, end - start));
    }
}

// A KeePass key file's key as text: 64 hexadecimal digits, a line's end after them allowed.
bool isHexKey(std::string_view head) {
    while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.remove_suffix(1);
    return head.size() == 64 && std::ranges::all_of(head, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::optional<UserFileKind> userFileKindOfContent(std::string_view head, std::string_view name, std::uint64_t size) {
    if (head.starts_with(sqliteHeader)) return UserFileKind::database;
    if (head.size() >= 8 && head.starts_with(keepassSignature) &&
        (head.substr(4, 4) == keepass2Signature || head.substr(4, 4) == keepass1Signature))
        return UserFileKind::passwordDatabase;
    std::optional<UserFileKind> pem;
    // A key outranks a certificate in either order, so a file holding both counts as a key.
    forEachPemLabel(head, [&](std::string_view label) {
        if (label.ends_with("PRIVATE KEY") || label == "PGP PRIVATE KEY BLOCK") pem = UserFileKind::key;
        else if (!pem && (label == "CERTIFICATE" || label == "TRUSTED CERTIFICATE")) pem = UserFileKind::certificate;
    });
    if (pem) return pem;
    if (head.find("<KeyFile>") != std::string_view::npos) return UserFileKind::key;
    if (endsWithCaseless(name, ".key") || endsWithCaseless(name, ".keyx"))
        if (size == 32 || (size <= 66 && isHexKey(head))) return UserFileKind::key;
    return std::nullopt;
}

}  // namespace velmar::desktop
