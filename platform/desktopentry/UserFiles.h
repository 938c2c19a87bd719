#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What in a program's folder is the user's own rather than what the program writes there itself
// (its settings, caches, state): the rule that keeps the user's files from being selected for
// deletion with the program's. Told here by names: the types of the user's documents, notes,
// mail, saved logins and templates, and the types of documents the program opens; what files
// hold and what the program writes itself are told beside it (`tellLeftoverFile`).
namespace velmar::desktop {

enum class UserFileKind {
    passwordDatabase,  // "*.kdbx"
    mail,              // a mailbox or a message: "*.mbox", "*.eml", a Maildir's "cur"
    key,               // a private key: "id_ed25519", "*.pem", a KeePass key file
    database,          // a database of the user's: "*.odb", "*.accdb"
    media,             // photos, music, video
    document,          // office documents, PDF, e-books
    openedDocument,    // a file of a type the program opens (its entry's MimeType)
    note,              // Markdown, Org or plain text: "*.md", "*.org", "*.txt"
    savedLogin,        // saved accounts and passwords: "accounts.xml", "sitemanager.xml"
    userTemplate,      // a document template: "*.awt", "*.ott"
    certificate,       // a certificate: "*.crt", "-----BEGIN CERTIFICATE-----"
    userMade,          // a file of a kind no list knows that its program did not write itself: a game's level
};

// The file names of the document types a program opens, from its entry's MimeType and the
// shared MIME database's globs ("50:application/x-keepass2:*.kdbx"): the suffixes of the plain
// "*.ext" patterns, in lower case unless the glob asks for its case. A program that opens a type
// opens the text types the database's subclasses put below it ("text/markdown text/plain"), but
// for those programs write themselves (logs, style sheets, service and unit files, pages).
struct DocumentSuffixes {
    std::vector<std::string> caseless;   // ".kdbx"
    std::vector<std::string> exact;      // as the glob spells them

    bool empty() const { return caseless.empty() && exact.empty(); }
    bool matches(std::string_view name) const;
};

DocumentSuffixes documentSuffixesOf(const std::vector<std::string>& mimeTypes, std::string_view globs,
                                    std::string_view subclasses = {});

// The types `mimeTypes` and the text types below them in the database's subclasses ("child
// parent" lines), as above.
std::vector<std::string> openedTypesOf(const std::vector<std::string>& mimeTypes, std::string_view subclasses);

// Files of the shared MIME database ("…/mime/globs2", "…/mime/subclasses") read and joined; one
// that cannot be read, is not root's or is writable by others is left out.
std::string readMimeDatabaseFiles(const std::vector<std::filesystem::path>& files);

// The kind of the user's file an entry of a program's folder is, by its name and the name of the
// folder that holds it (an MH mail folder's numbered messages); none for what a program writes
// itself. A link counts by its name like the file it stands for.
std::optional<UserFileKind> userFileKindOf(std::string_view name, bool isFolder, const DocumentSuffixes& opened,
                                           std::string_view folderName = {});

// What one leftover holds of the user's.
struct UserFileTally {
    std::map<UserFileKind, std::uint64_t> counts;
    // Every entry was looked at: a folder the inspection could not read through (too deep, too
    // large for its time, unreadable) may hold anything.
    bool complete = true;
    // Files told by their name alone, or by nothing (a note, a document of a type it opens, a
    // file of a kind no list knows), by name: the user's unless the program's own files name
    // them (`settle`).
    std::map<std::string, std::map<UserFileKind, std::uint64_t>> unsettled{};

    void add(UserFileKind kind) { ++counts[kind]; }
    void addUnsettled(std::string_view name, UserFileKind kind) { ++unsettled[std::string(name)][kind]; }
    // The unsettled files the program's own files name (`namedByProgram`) are its own; the rest
    // count as what they seemed.
    void settle(const std::set<std::string>& namedByProgram);
    // The rule: a leftover may be selected by default only where it holds nothing of the user's
    // and was looked through whole.
    bool isProgramsOwn() const { return complete && counts.empty() && unsettled.empty(); }
    bool operator==(const UserFileTally&) const = default;
};

}  // namespace velmar::desktop
