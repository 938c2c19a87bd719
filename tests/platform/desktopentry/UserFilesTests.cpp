// What in a program's folder is the user's own: by the types of the user's documents, and by
// the types its entry says it opens.
#include <gtest/gtest.h>

#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/desktopentry/LeftoverFileKinds.h"
#include "platform/desktopentry/UserFileContents.h"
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
        NameCase{"Certificate", "client.crt", false, {}, UserFileKind::certificate},
        NameCase{"SavedMailAccounts", "accountrc", false, {}, UserFileKind::savedLogin},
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

// Files told by what they hold, whatever their name.
struct ContentCase {
    const char* label;
    const char* name;
    std::string head;
    std::uint64_t size;
    std::optional<UserFileKind> kind;
};

void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.label; }

class UserFileContents : public ::testing::TestWithParam<ContentCase> {};

TEST_P(UserFileContents, AreToldByTheirFirstBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(userFileKindOfContent(c.head, c.name, c.size), c.kind);
}

const std::string hexKey(64, 'a');

INSTANTIATE_TEST_SUITE_P(
    Contents, UserFileContents,
    ::testing::Values(
        ContentCase{"OpenSshKey", "id_ed25519_work", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", 400, UserFileKind::key},
        ContentCase{"PemKey", "server", "-----BEGIN PRIVATE KEY-----\nMIIE\n", 1700, UserFileKind::key},
        ContentCase{"EncryptedPemKeyAfterItsBagAttributes", "export.txt",
                    "Bag Attributes\n    localKeyID: 01\n-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n", 1900,
                    UserFileKind::key},
        ContentCase{"RsaKey", "deploy", "-----BEGIN RSA PRIVATE KEY-----\n", 1600, UserFileKind::key},
        ContentCase{"PgpSecretKey", "backup.asc", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n", 4000, UserFileKind::key},
        ContentCase{"Certificate", "peer", "-----BEGIN CERTIFICATE-----\nMIID\n", 1200, UserFileKind::certificate},
        ContentCase{"KeyBeforeItsCertificate", "both.pem",
                    "-----BEGIN CERTIFICATE-----\nMIID\n-----END CERTIFICATE-----\n-----BEGIN EC PRIVATE KEY-----\n", 2000,
                    UserFileKind::key},
        ContentCase{"KeePassXmlKeyFile", "Vault.keyx",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeyFile>\n\t<Meta>", 240, UserFileKind::key},
        ContentCase{"KeePassHexKeyFile", "vault.key", hexKey + "\n", 65, UserFileKind::key},
        ContentCase{"KeePassBinaryKeyFile", "vault.keyx", std::string(32, '\x7f'), 32, UserFileKind::key},
        ContentCase{"SqliteDatabase", "hosts.db", std::string("SQLite format 3\0", 16) + "\x10\x00", 8192,
                    UserFileKind::database},
        ContentCase{"KeePassDatabaseWithoutItsSuffix", "passwords.bak", std::string("\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5", 8), 2048,
                    UserFileKind::passwordDatabase},
        // Words that only look like them: a hex text in another file, 32 bytes of one of
        // another name, a PEM block with no end to its line, settings.
        ContentCase{"HexTextOfAnotherName", "checksum", hexKey, 64, std::nullopt},
        ContentCase{"ThirtyTwoBytesOfAnotherName", "random.bin", std::string(32, 'x'), 32, std::nullopt},
        ContentCase{"BrokenPemLine", "notes", "-----BEGIN PRIVATE\nKEY-----", 30, std::nullopt},
        ContentCase{"Settings", "keepassxc.ini", "[General]\nConfigVersion=2\n", 30, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// What one file of a program's folder is: the user's by what it holds or its name, the program's
// by the kinds programs write and the names they make up; a note, a document it opens and a
// file of a kind no list knows left for the program's own files to settle.
struct LeftoverFileCase {
    const char* label;
    const char* name;
    std::optional<std::string> head;  // none: a link
    std::uint64_t size;
    LeftoverFile told;
    const char* folder = "";
};

void PrintTo(const LeftoverFileCase& c, std::ostream* out) { *out << c.label; }

class LeftoverFiles : public ::testing::TestWithParam<LeftoverFileCase> {};

TEST_P(LeftoverFiles, AreTheUsersOrTheProgramsOrLeftForItsFilesToSettle) {
    const auto& c = GetParam();
    const auto opened = documentSuffixesOf({"application/x-bittorrent", "text/plain"}, globs, subclasses);
    EXPECT_EQ(tellLeftoverFile(c.name, c.folder, opened, c.head, c.size), c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftoverFiles,
    ::testing::Values(
        LeftoverFileCase{"KeyByWhatItHolds", "Vault.keyx", "<KeyFile>", 240, {UserFileKind::key, false}},
        LeftoverFileCase{"MailByItsName", "Inbox", "From a@b", 40, {UserFileKind::mail, false}},
        LeftoverFileCase{"Settings", "geany.conf", "[geany]", 90, {}},
        LeftoverFileCase{"SettingsWithoutASuffix", "sessionrc", "(session-info", 900, {}},
        LeftoverFileCase{"RotatedLog", "log.0", "Freeplane", 900, {}},
        LeftoverFileCase{"Backup", "core.conf.bak", "{", 900, {}},
        LeftoverFileCase{"NumberedPlaylist", "1000.audpl", "title=Now%20Playing", 50, {}},
        // The copies a torrent program keeps of what it was given, by the names it makes up.
        LeftoverFileCase{"TorrentByItsHash", "7a6a567d58b0c49deb44bec188b73bd590b7c6ee.torrent", "d8:announce", 400, {}},
        LeftoverFileCase{"TorrentByItsNameAndHash", "debian.iso.7a6a567d58b0c49d.torrent", "d8:announce", 400, {}},
        LeftoverFileCase{"ResumeByItsHash", "7a6a567d58b0c49deb44bec188b73bd590b7c6ee.fastresume", "d4:", 400, {}},
        // Told by their names alone, or by nothing: unsettled.
        LeftoverFileCase{"TorrentTheUserNamed", "debian.torrent", "d8:announce", 400, {UserFileKind::openedDocument, true}},
        LeftoverFileCase{"Note", "name.txt", "Our Family", 10, {UserFileKind::note, true}},
        LeftoverFileCase{"Level", "level1.stl", "(supertux-level", 120, {UserFileKind::userMade, true}},
        LeftoverFileCase{"AcceleratorMap", "accels.scm", "; mousepad GtkAccelMap rc-file", 300, {UserFileKind::userMade, true}},
        // Nothing to lose: an empty file, a link of no kind of the user's.
        LeftoverFileCase{"EmptyFile", "meta_data.db", "", 0, {}},
        LeftoverFileCase{"LinkOfNoKind", "SingletonLock", std::nullopt, 0, {}},
        LeftoverFileCase{"LinkToANote", "todo.txt", std::nullopt, 0, {UserFileKind::note, true}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UserFileTally, FilesTheProgramsOwnFilesNameAreItsOwnTheRestTheUsers) {
    UserFileTally tally;
    tally.add(UserFileKind::database);
    tally.addUnsettled("name.txt", UserFileKind::note);
    tally.addUnsettled("accels.scm", UserFileKind::userMade);
    tally.addUnsettled("level1.stl", UserFileKind::userMade);
    tally.addUnsettled("level2.stl", UserFileKind::userMade);
    EXPECT_FALSE(tally.isProgramsOwn());
    tally.settle({"name.txt", "accels.scm"});
    EXPECT_EQ(tally.counts, (std::map<UserFileKind, std::uint64_t>{{UserFileKind::database, 1}, {UserFileKind::userMade, 2}}));
    EXPECT_TRUE(tally.unsettled.empty());

    UserFileTally own;
    own.addUnsettled("accels.scm", UserFileKind::userMade);
    own.settle({"accels.scm"});
    EXPECT_TRUE(own.isProgramsOwn());
}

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
