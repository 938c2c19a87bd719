#include "platform/desktopentry/UserFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace velmar::desktop {

namespace {

constexpr std::size_t largestGlobs = 4 * 1024 * 1024;

std::string lowerCased(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Types of the user's own files, by their suffix in lower case. Not the pictures programs write
// themselves (icons and thumbnails as PNG, GIF, SVG), nor the formats settings are kept in
// (XML, JSON, INI, conf).
struct SuffixKind {
    std::string_view suffix;
    UserFileKind kind;
};
constexpr SuffixKind suffixKinds[] = {
    {".kdbx", UserFileKind::passwordDatabase}, {".kdb", UserFileKind::passwordDatabase},
    {".psafe3", UserFileKind::passwordDatabase}, {".opvault", UserFileKind::passwordDatabase},
    {".mbox", UserFileKind::mail}, {".mbx", UserFileKind::mail}, {".eml", UserFileKind::mail},
    {".emlx", UserFileKind::mail}, {".msg", UserFileKind::mail}, {".sbd", UserFileKind::mail},
    {".msf", UserFileKind::mail}, {".pst", UserFileKind::mail}, {".ost", UserFileKind::mail},
    {".pem", UserFileKind::key}, {".key", UserFileKind::key}, {".p12", UserFileKind::key},
    {".pfx", UserFileKind::key}, {".p8", UserFileKind::key}, {".der", UserFileKind::certificate},
    {".crt", UserFileKind::certificate}, {".cer", UserFileKind::certificate}, {".jks", UserFileKind::key},
    {".keystore", UserFileKind::key}, {".kbx", UserFileKind::key}, {".gpg", UserFileKind::key},
    {".pgp", UserFileKind::key}, {".ppk", UserFileKind::key}, {".ovpn", UserFileKind::key},
    {".odb", UserFileKind::database}, {".mdb", UserFileKind::database}, {".accdb", UserFileKind::database},
    {".fmp12", UserFileKind::database},
    {".jpg", UserFileKind::media}, {".jpeg", UserFileKind::media}, {".heic", UserFileKind::media},
    {".heif", UserFileKind::media}, {".tif", UserFileKind::media}, {".tiff", UserFileKind::media},
    {".raw", UserFileKind::media}, {".cr2", UserFileKind::media}, {".cr3", UserFileKind::media},
    {".nef", UserFileKind::media}, {".arw", UserFileKind::media}, {".dng", UserFileKind::media},
    {".mp3", UserFileKind::media}, {".flac", UserFileKind::media}, {".ogg", UserFileKind::media},
    {".opus", UserFileKind::media}, {".m4a", UserFileKind::media}, {".wav", UserFileKind::media},
    {".aac", UserFileKind::media}, {".wma", UserFileKind::media}, {".mp4", UserFileKind::media},
    {".mkv", UserFileKind::media}, {".avi", UserFileKind::media}, {".mov", UserFileKind::media},
    {".webm", UserFileKind::media}, {".m4v", UserFileKind::media}, {".wmv", UserFileKind::media},
    {".pdf", UserFileKind::document}, {".odt", UserFileKind::document}, {".ods", UserFileKind::document},
    {".odp", UserFileKind::document}, {".odg", UserFileKind::document}, {".doc", UserFileKind::document},
    {".docx", UserFileKind::document}, {".xls", UserFileKind::document}, {".xlsx", UserFileKind::document},
    {".ppt", UserFileKind::document}, {".pptx", UserFileKind::document}, {".rtf", UserFileKind::document},
    {".epub", UserFileKind::document}, {".djvu", UserFileKind::document}, {".pages", UserFileKind::document},
    {".numbers", UserFileKind::document},
    // Notes: what the user wrote in Markdown, Org or plain text.
    {".md", UserFileKind::note}, {".markdown", UserFileKind::note}, {".mkd", UserFileKind::note},
    {".org", UserFileKind::note}, {".txt", UserFileKind::note},
    {".awt", UserFileKind::userTemplate}, {".ott", UserFileKind::userTemplate}, {".ots", UserFileKind::userTemplate},
    {".otp", UserFileKind::userTemplate}, {".otg", UserFileKind::userTemplate}, {".dotx", UserFileKind::userTemplate},
    {".dotm", UserFileKind::userTemplate}, {".xltx", UserFileKind::userTemplate}, {".xltm", UserFileKind::userTemplate},
    {".potx", UserFileKind::userTemplate},
};

// Mailboxes kept as one file named after the folder, without a suffix (Thunderbird's local
// folders, beside their ".msf" index), in lower case.
constexpr std::array<std::string_view, 12> mailboxFileNames{
    "inbox", "sent",  "drafts",          "templates",     "trash",      "junk",
    "outbox", "archives", "unsent messages", "sent messages", "sent items", "deleted items",
};
// Folders of an MH mail store whose numbered files are messages (Claws Mail's, nmh's).
constexpr std::array<std::string_view, 11> mhFolderNames{
    "inbox", "sent", "draft", "drafts", "queue", "trash", "junk", "spam", "outbox", "archive", "templates",
};
// The files an MH folder keeps beside its messages.
constexpr std::array<std::string_view, 5> mhMarkers{".mh_sequences", ".claws_mark", ".claws_cache", ".sylpheed_mark",
                                                     ".sylpheed_cache"};
// Folders that hold a mail program's mail whatever is in them.
constexpr std::array<std::string_view, 4> mailFolderNames{"mail", "imapmail", "local folders", "maildir"};
// Saved accounts and the passwords of servers and sites.
constexpr std::array<std::string_view, 9> savedLoginNames{"accounts.xml", "sitemanager.xml", "recentservers.xml",
                                                          "logins.json",  "signons.sqlite",  "key4.db",
                                                          "key3.db",      "accountrc",       "passwordstorerc"};
// Text types below a type a program opens that programs write themselves: not the user's.
constexpr std::array<std::string_view, 14> ownTextTypes{
    "text/x-log",         "text/css",     "text/html",           "text/htmlh",
    "text/javascript",    "text/x-systemd-unit", "text/x-dbus-service", "text/x-gettext-translation",
    "text/x-gettext-translation-template", "text/cache-manifest", "text/vnd.kde.kcrash-report", "text/x-ms-regedit",
    "text/x-makefile",    "text/x-cmake",
};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

bool isNumberedName(std::string_view name) {
    return !name.empty() && name.size() <= 12 && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

// Names that are the user's keys whatever their suffix.
constexpr std::array<std::string_view, 5> keyNames{"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "secring.gpg"};

// The suffix of a name from its last dot, none for a name that is nothing but the suffix.
std::string_view suffixOf(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

// A plain "*.ext" glob's suffix.
std::optional<std::string_view> plainSuffix(std::string_view glob) {
    if (!glob.starts_with("*.") || glob.size() < 3) return std::nullopt;
    auto suffix = glob.substr(1);
    if (suffix.find_first_of("*?[]\\/") != std::string_view::npos) return std::nullopt;
    return suffix;
}

std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0; start <= line.size();) {
        auto end = line.find(':', start);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// The lines of a text, each handed over without its end.
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        visit(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

bool DocumentSuffixes::matches(std::string_view name) const {
    auto ends = [&](std::string_view text, std::string_view suffix) {
        return text.size() > suffix.size() && text.ends_with(suffix);
    };
    if (std::ranges::any_of(exact, [&](const std::string& suffix) { return ends(name, suffix); })) return true;
    if (caseless.empty()) return false;
    const auto lower = lowerCased(name);
    return std::ranges::any_of(caseless, [&](const std::string& suffix) { return ends(lower, suffix); });
}

std::vector<std::string> openedTypesOf(const std::vector<std::string>& mimeTypes, std::string_view subclasses) {
    std::vector<std::string> types = mimeTypes;
    // Below each type, and below those in turn: "text/x-rst text/plain" and a type below it.
    for (std::size_t at = 0; at < types.size(); ++at) {
        const std::string parent = types[at];
        forEachLine(subclasses, [&](std::string_view line) {
            const auto space = line.find(' ');
            if (space == std::string_view::npos || line.substr(space + 1) != parent) return;
            const auto child = line.substr(0, space);
            if (!child.starts_with("text/") || among(ownTextTypes, child)) return;
            if (std::ranges::find(types, child) == types.end()) types.emplace_back(child);
        });
    }
    return types;
}

DocumentSuffixes documentSuffixesOf(const std::vector<std::string>& mimeTypes, std::string_view globs,
                                    std::string_view subclasses) {
    const auto types = openedTypesOf(mimeTypes, subclasses);
    DocumentSuffixes suffixes;
    forEachLine(globs, [&](std::string_view line) {
        // weight:type:glob[:flags]
        if (line.empty() || line.front() == '#') return;
        const auto fields = fieldsOf(line);
        if (fields.size() < 3 || std::ranges::find(types, fields[1]) == types.end()) return;
        auto suffix = plainSuffix(fields[2]);
        if (!suffix) return;
        const bool caseSensitive = fields.size() > 3 && fields[3].find("cs") != std::string_view::npos;
        auto& list = caseSensitive ? suffixes.exact : suffixes.caseless;
        std::string kept = caseSensitive ? std::string(*suffix) : lowerCased(*suffix);
        if (std::ranges::find(list, kept) == list.end()) list.push_back(std::move(kept));
    });
    return suffixes;
}

std::string readMimeDatabaseFiles(const std::vector<std::filesystem::path>& files) {
    std::string joined;
    for (const auto& file : files) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & 022) == 0 &&
            static_cast<std::size_t>(status.st_size) <= largestGlobs) {
            std::string text(static_cast<std::size_t>(status.st_size), '\0');
            auto read = ::read(fd, text.data(), text.size());
            if (read > 0) {
                text.resize(static_cast<std::size_t>(read));
                joined += text;
                if (!joined.ends_with('\n')) joined += '\n';
            }
        }
        ::close(fd);
    }
    return joined;
}

std::optional<UserFileKind> userFileKindOf(std::string_view name, bool isFolder, const DocumentSuffixes& opened,
                                           std::string_view folderName) {
    if (name.empty()) return std::nullopt;
    const auto lower = lowerCased(name);
    // A Maildir: its messages lie in "cur".
    if (isFolder && (lower == "cur" || among(mailFolderNames, lower))) return UserFileKind::mail;
    if (!isFolder) {
        if (std::ranges::find(keyNames, lower) != keyNames.end()) return UserFileKind::key;
        if (among(savedLoginNames, lower)) return UserFileKind::savedLogin;
        // A mailbox without a suffix, an MH folder's own files and its numbered messages.
        if (among(mailboxFileNames, lower) || among(mhMarkers, lower)) return UserFileKind::mail;
        if (isNumberedName(lower) && among(mhFolderNames, lowerCased(folderName))) return UserFileKind::mail;
    }
    if (const auto suffix = suffixOf(lower); !suffix.empty())
        for (const auto& [known, kind] : suffixKinds)
            if (suffix == known) {
                // A folder counts only as a mailbox (Apple Mail's "Inbox.mbox", a ".sbd" of subfolders).
                if (isFolder && kind != UserFileKind::mail) break;
                return kind;
            }
    if (!isFolder && opened.matches(name)) return UserFileKind::openedDocument;
    return std::nullopt;
}

void UserFileTally::settle(const std::set<std::string>& namedByProgram) {
    for (const auto& [name, kinds] : unsettled)
        if (!namedByProgram.contains(name))
            for (const auto& [kind, count] : kinds) counts[kind] += count;
    unsettled.clear();
}

}  // namespace velmar::desktop
