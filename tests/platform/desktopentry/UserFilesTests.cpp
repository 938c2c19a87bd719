// What in a program's folder is the user's own: by the types of the user's documents, and by
// the types its entry says it opens.
#include <gtest/gtest.h>

#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/desktopentry/UserFiles.h"

namespace velmar::desktop {
namespace {

// A few lines as the shared MIME database writes them.
constexpr std::string_view globs =
    "# Glob weights\n"
    "50:application/x-keepass2:*.kdbx\n"
    "50:application/x-bittorrent:*.torrent\n"
    "50:text/plain:*.txt\n"
    "50:text/plain:*.asc\n"
    "50:text/plain:*,v\n"
    "50:text/x-makefile:[Mm]akefile\n"
    "50:text/x-csrc:*.c:cs\n"
    "50:image/png:*.png\n"
    "50:text/x-rst:*.rst\n"
    "50:text/x-log:*.log\n"
    "50:application/xml:*.xml\n"
    "50:text/x-tex:*.tex\n";

// The database's subclasses: the text types below plain text, one below another in turn, and
// formats programs write themselves.
constexpr std::string_view subclasses =
    "text/x-rst text/plain\n"
    "text/x-tex text/x-rst\n"
    "text/x-log text/plain\n"
    "application/xml text/plain\n"
    "text/x-csrc text/plain\n";

struct NameCase {
    const char* label;
    const char* name;
    bool isFolder;
    std::vector<std::string> opens;  // the entry's MimeType
    std::optional<UserFileKind> kind;
    const char* folder = "";  // the folder that holds it
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class UserFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(UserFileNames, AreToldByTheirTypeAndByWhatTheProgramOpens) {
    const auto& c = GetParam();
    EXPECT_EQ(userFileKindOf(c.name, c.isFolder, documentSuffixesOf(c.opens, globs, subclasses), c.folder), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UserFileNames,
    ::testing::Values(
        NameCase{"PasswordDatabase", "Passwords.kdbx", false, {}, UserFileKind::passwordDatabase},
        NameCase{"PasswordDatabaseInCapitals", "OLD.KDBX", false, {}, UserFileKind::passwordDatabase},
        // A mailbox folder, Thunderbird's folders of folders and index, a Maildir, a message.
        NameCase{"MailboxFolder", "Inbox.mbox", true, {}, UserFileKind::mail},
        NameCase{"MailFoldersFolder", "Local Folders.sbd", true, {}, UserFileKind::mail},
        NameCase{"MailboxIndex", "Inbox.msf", false, {}, UserFileKind::mail},
        NameCase{"MaildirMessages", "cur", true, {}, UserFileKind::mail},
        NameCase{"Message", "receipt.eml", false, {}, UserFileKind::mail},
        // Mailboxes without a suffix beside their index, the folders mail programs keep, an MH
        // folder's numbered messages and its own files; numbered files elsewhere are no mail.
        NameCase{"MailboxWithoutSuffix", "Inbox", false, {}, UserFileKind::mail},
        NameCase{"SentMailbox", "Sent", false, {}, UserFileKind::mail},
        NameCase{"MailFolder", "ImapMail", true, {}, UserFileKind::mail},
        NameCase{"LocalFolders", "Local Folders", true, {}, UserFileKind::mail},
        NameCase{"NumberedMessage", "17", false, {}, UserFileKind::mail, "inbox"},
        NameCase{"MhSequences", ".mh_sequences", false, {}, UserFileKind::mail},
        NameCase{"ClawsMark", ".claws_mark", false, {}, UserFileKind::mail},
        NameCase{"NumberedFileElsewhere", "17", false, {}, std::nullopt, "sessions"},
        NameCase{"FolderNamedInbox", "Inbox", true, {}, std::nullopt},
        // Notes, whatever the program opens.
        NameCase{"MarkdownNote", "ideas.md", false, {}, UserFileKind::note},
        NameCase{"OrgNote", "outline.org", false, {}, UserFileKind::note},
        NameCase{"PlainTextNote", "todo.TXT", false, {}, UserFileKind::note},
        // Saved servers and accounts with their passwords, a template of the user's.
        NameCase{"SavedServers", "sitemanager.xml", false, {}, UserFileKind::savedLogin},
        NameCase{"SavedAccounts", "accounts.xml", false, {}, UserFileKind::savedLogin},
        NameCase{"Template", "Letter.awt", false, {}, UserFileKind::userTemplate},
        NameCase{"Key", "server.pem", false, {}, UserFileKind::key},
        NameCase{"SshKeyWithoutSuffix", "id_ed25519", false, {}, UserFileKind::key},
        NameCase{"UserDatabase", "books.odb", false, {}, UserFileKind::database},
        NameCase{"Photo", "IMG_0001.JPG", false, {}, UserFileKind::media},
        NameCase{"Song", "track.flac", false, {}, UserFileKind::media},
        NameCase{"Document", "letter.docx", false, {}, UserFileKind::document},
        // What it opens: a torrent in qBittorrent's folder, a text in a text editor's.
        NameCase{"OpenedTorrent", "ubuntu.torrent", false, {"application/x-bittorrent"}, UserFileKind::openedDocument},
        NameCase{"OpenedText", "letter.ASC", false, {"text/plain"}, UserFileKind::openedDocument},
        // A text program opens the text types below plain text, and those below them; not the
        // formats programs write themselves, whatever the database puts them below.
        NameCase{"SubclassOfWhatItOpens", "guide.rst", false, {"text/plain"}, UserFileKind::openedDocument},
        NameCase{"SubclassOfASubclass", "paper.tex", false, {"text/plain"}, UserFileKind::openedDocument},
        NameCase{"LogBelowPlainText", "editor.log", false, {"text/plain"}, std::nullopt},
        NameCase{"XmlBelowPlainText", "session.xml", false, {"text/plain"}, std::nullopt},
        NameCase{"SubclassOfWhatItDoesNotOpen", "guide.rst", false, {"application/x-bittorrent"}, std::nullopt},
        // A glob that asks for its case keeps it; a glob of more than a suffix says nothing.
        NameCase{"CaseSensitiveGlob", "main.c", false, {"text/x-csrc"}, UserFileKind::openedDocument},
        NameCase{"CaseSensitiveGlobOtherCase", "MAIN.C", false, {"text/x-csrc"}, std::nullopt},
        NameCase{"NotASuffixGlob", "Makefile", false, {"text/x-makefile"}, std::nullopt},
        // What programs write themselves: settings, state, icons; a torrent of a program that
        // opens none; a folder named like a document.
        NameCase{"Settings", "keepassxc.ini", false, {"application/x-keepass2"}, std::nullopt},
        NameCase{"State", "session.json", false, {}, std::nullopt},
        NameCase{"Icon", "icon.png", false, {}, std::nullopt},
        NameCase{"TorrentOfAnotherProgram", "ubuntu.torrent", false, {"text/plain"}, std::nullopt},
        NameCase{"FolderNamedLikeADocument", "backup.pdf", true, {}, std::nullopt},
        NameCase{"DotFileWithoutSuffix", ".pem", false, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UserFileTally, IsTheProgramsOwnOnlyWhenEmptyAndLookedThroughWhole) {
    UserFileTally empty;
    EXPECT_TRUE(empty.isProgramsOwn());
    UserFileTally holding;
    holding.add(UserFileKind::key);
    holding.add(UserFileKind::key);
    EXPECT_FALSE(holding.isProgramsOwn());
    EXPECT_EQ(holding.counts.at(UserFileKind::key), 2u);
    EXPECT_FALSE((UserFileTally{{}, false}).isProgramsOwn());
}

struct FamilyCase {
    LeftoverName name;
    std::optional<std::pair<std::string, std::string>> folder;
};

TEST(LeftoverNameFamily, AProgramOfADesktopsFamilyKeepsItsFolderInTheFamilysFolder) {
    const FamilyCase cases[] = {
        {{"xfce4-terminal"}, std::pair<std::string, std::string>{"xfce4", "terminal"}},
        {{"gimp-2.10"}, std::pair<std::string, std::string>{"gimp", "2.10"}},
        {{"qbittorrent"}, std::nullopt},
        {{"x-terminal-emulator"}, std::nullopt},   // a family of one letter names nothing
        {{"python3-tool"}, std::nullopt},          // nor an interpreter
        {{"trailing-"}, std::nullopt},
        {{"xfce4-terminal", true}, std::nullopt},  // a product's name
    };
    for (const auto& c : cases) EXPECT_EQ(c.name.familyFolder(), c.folder) << c.name.name;
}

}  // namespace
}  // namespace velmar::desktop
