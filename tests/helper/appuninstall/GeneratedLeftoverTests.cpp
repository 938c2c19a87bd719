// Which leftovers an uninstall of a bundle made from a desktop entry proposes, and which it
// selects, on a desktop of several such bundles whose names and programs meet: decoys of the
// other programs, the user's autostart entries, a browser and its web application, a product
// named otherwise than its entry, names in another case, a desktop's family folder, and the
// user's own files inside a program's folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <set>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "tests/helper/appuninstall/UninstallTestSupport.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using velmar::testing::writeTextFile;

constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;

struct FixtureApplication {
    std::string name;
    std::string id;          // desktop file id without ".desktop"
    std::string identifier;  // CFBundleIdentifier
    std::string entryLines;  // after [Desktop Entry]
    std::vector<fsys::path> programs;
    std::vector<std::string> productNames;
    std::string package = {};  // the entry's package: its id when empty
};

// Chromium, its web application, L3afpad and an entry that runs it too, ImageMagick's viewer,
// an entry of a shell command, Geany.
const std::vector<FixtureApplication> applications{
    {"Chromium", "chromium", "org.chromium.chromium",
     "Exec=/usr/bin/chromium %U\nStartupWMClass=chromium\n", {"/usr/bin/chromium"}, {"chromium", "Chromium"}},
    {"Mail", "chromium-mail", "desktop.chromium-mail", "Exec=chromium --app=https://mail.example\nStartupWMClass=crx_mail\n",
     {"/usr/bin/chromium"}, {}},
    {"L3afpad", "l3afpad", "desktop.l3afpad", "Exec=l3afpad %f\n", {"/usr/bin/l3afpad"}, {"l3afpad"}},
    {"Quick Note", "quicknote", "desktop.quicknote", "Exec=l3afpad --new\n", {"/usr/bin/l3afpad"}, {}},
    {"ImageMagick", "display-im6.q16", "desktop.display-im6.q16", "Exec=/usr/bin/display-im6.q16 -nostdin %F\n",
     {"/usr/bin/display-im6.q16"}, {"ImageMagick", "imagemagick"}},
    {"Tool", "tool", "desktop.tool", "Exec=sh -c \"exec /opt/tool/bin/tool --window\"\n", {"/opt/tool/bin/tool"}, {"tool"}},
    {"Geany", "geany", "desktop.geany", "Exec=geany %F\n", {"/usr/bin/geany"}, {"geany"}},
    // A launcher script through a link, keeping its folder in the home itself.
    {"jEdit", "jedit", "desktop.jedit", "Exec=jedit %U\nStartupWMClass=jedit\n",
     {"/usr/share/jedit/jedit.sh", "/usr/bin/jedit"}, {"jedit", "jEdit"}},
    // A browser keeping its profiles under its maker's name.
    {"Firefox ESR", "firefox-esr", "desktop.firefox-esr",
     "Exec=/usr/lib/firefox-esr/firefox-esr %u\nCategories=Network;WebBrowser;\nStartupWMClass=firefox-esr\n",
     {"/usr/lib/firefox-esr/firefox-esr"}, {}},
    {"Vim", "vim", "desktop.vim", "Exec=vim %F\nTerminal=true\n", {"/usr/bin/vim.basic"}, {}},
    // Two entries of one package.
    {"Mousepad", "org.xfce.mousepad", "desktop.mousepad", "Exec=mousepad %U\n", {"/usr/bin/mousepad"}, {}, "mousepad"},
    {"Text Editor Settings", "org.xfce.mousepad-settings", "desktop.mousepad-settings", "Exec=mousepad --preferences\n",
     {"/usr/bin/mousepad"}, {}, "mousepad"},
    // Its folders spelt "qBittorrent", its torrents the documents it opens.
    {"qBittorrent", "org.qbittorrent.qBittorrent", "org.qbittorrent.qBittorrent",
     "Exec=qbittorrent %U\nStartupWMClass=qbittorrent\nMimeType=application/x-bittorrent;x-scheme-handler/magnet;\n",
     {"/usr/bin/qbittorrent"}, {"qBittorrent", "qbittorrent"}},
    // A program of its desktop's family, keeping its settings in the family's folder.
    {"Xfce Terminal", "xfce4-terminal", "desktop.xfce4-terminal", "Exec=xfce4-terminal\n", {"/usr/bin/xfce4-terminal"},
     {"xfce4-terminal"}},
    // A password manager, whose folder in the home may hold the user's databases and keys.
    {"KeePassXC", "org.keepassxc.KeePassXC", "org.keepassxc.KeePassXC",
     "Exec=keepassxc %f\nStartupWMClass=keepassxc\nMimeType=application/x-keepass2;\n", {"/usr/bin/keepassxc"},
     {"keepassxc", "KeePassXC"}},
    // A text editor, which opens plain text and the types below it; its description spells it
    // "Pluma", its files "pluma".
    {"Pluma", "pluma", "desktop.pluma", "Exec=pluma %U\nMimeType=text/plain;\n", {"/usr/bin/pluma"}, {"pluma", "Pluma"}},
    // KDE's calculator: its settings in one file of its name.
    {"KCalc", "org.kde.kcalc", "org.kde.kcalc", "Exec=kcalc\n", {"/usr/bin/kcalc"}, {"kcalc"}},
    // An entry that runs a wrapper of its package, which runs the program of the package's name.
    {"Remmina", "org.remmina.Remmina", "org.remmina.Remmina",
     "Exec=remmina-file-wrapper %U\nStartupWMClass=org.remmina.Remmina\n",
     {"/usr/bin/remmina-file-wrapper", "/usr/bin/remmina"}, {"Remmina", "remmina"}, "remmina"},
    // A chat program whose library keeps its accounts in the home itself.
    {"Pidgin", "pidgin", "desktop.pidgin", "Exec=pidgin\n", {"/usr/bin/pidgin"}, {"pidgin", "Pidgin"}},
    // A window class spelled otherwise than the program and its folders.
    {"HexChat", "io.github.Hexchat", "io.github.Hexchat", "Exec=hexchat --existing %U\nStartupWMClass=Hexchat\n",
     {"/usr/bin/hexchat"}, {"HexChat", "hexchat"}, "hexchat"},
    // Its folders spelled as its product, one of them in its family's folder, its cache inside
    // another of its cache's folders.
    {"GIMP", "gimp", "desktop.gimp", "Exec=gimp-2.10 %U\n", {"/usr/bin/gimp-2.10"}, {"GIMP", "gimp"}},
};

// A proposed leftover: its kind, its path below the home, whether selected, who else may claim
// it, what of the user's it holds ("passwordDatabase:1") and how its name found it where that is
// not as a name of the program's ("otherSpelling").
struct Listed {
    std::string kind;
    std::string path;
    bool selected;
    std::vector<std::string> sharedWith;
    std::string holds = {};
    std::string nameMatch = {};
    auto operator<=>(const Listed&) const = default;
};

void PrintTo(const Listed& listed, std::ostream* out) {
    *out << "{" << listed.kind << ", " << listed.path << ", " << listed.selected << ", " << listed.sharedWith.size()
         << " sharing, \"" << listed.holds << "\", " << listed.nameMatch << "}";
}

struct LeftoverCase {
    const char* application;
    std::set<Listed> listed;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.application; }

class GeneratedDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_.configuration.systemPaths = fixture_.root().systemPaths();
        fixture_.rebuild();
        for (const auto& application : applications) plantGenerated(application);
        // The shared MIME database's globs of the documents the programs open.
        writeTextFile(fixture_.root().systemPaths().resolve("/usr/share/mime/globs2"),
                      "50:application/x-bittorrent:*.torrent\n50:application/x-keepass2:*.kdbx\n50:text/plain:*.asc\n"
                      "50:text/x-rst:*.rst\n50:text/x-log:*.log\n50:application/xml:*.xml\n");
        writeTextFile(fixture_.root().systemPaths().resolve("/usr/share/mime/subclasses"),
                      "text/x-rst text/plain\ntext/x-log text/plain\napplication/xml text/plain\n");
        // What the programs left, and the decoys of other programs.
        for (const char* relative :
             {".config/chromium", ".cache/chromium", ".config/l3afpad", ".config/display-im6.q16", ".config/ImageMagick",
              ".cache/ImageMagick", ".config/tool", ".local/share/tool", ".config/geany", ".config/crx_mail",
              ".config/sh", ".config/python3", ".config/org.chromium.chromium", ".config/ImageMagick-7", ".jedit",
              ".mozilla", ".cache/mozilla", ".config/mozilla", ".config/mousepad", ".ssh", ".geany-old", ".cache/firefox-esr", ".vim",
              ".config/qBittorrent", ".local/share/qBittorrent", ".config/xfce4/terminal", ".config/xfce4/xfconf",
              ".config/xfce4-panel", ".config/keepassxc", ".cache/keepassxc", ".config/pluma", ".config/remmina",
              ".cache/remmina", ".local/share/remmina", ".config/hexchat", ".config/GIMP/2.10", ".cache/gimp/2.10"})
            plant(relative);
        // KDE's settings file of the calculator's name, and one of another program's.
        for (const char* file : {".config/kcalcrc", ".config/kcalculatorrc"}) plant(file, false);
        // qBittorrent keeps the torrents it was given, by their hash.
        plant(".local/share/qBittorrent/BT_backup/7a6a567d58b0c49deb44bec188b73bd590b7c6ee.torrent", false);
        for (const char* file : {".bashrc", ".viminfo", ".vimrc"}) plant(file, false);
        // The user's autostart entries: one runs a shell command, one the tool through a shell,
        // one the text editor, one the browser's web application.
        plant(".config/autostart/background.desktop", false,
              "[Desktop Entry]\nType=Application\nName=Background\nExec=sh -c \"xsetroot -solid black\"\n");
        plant(".config/autostart/tool-tray.desktop", false,
              "[Desktop Entry]\nType=Application\nName=Tool tray\nExec=sh -c \"/opt/tool/bin/tool --tray\"\n");
        plant(".config/autostart/notes.desktop", false, "[Desktop Entry]\nType=Application\nName=Notes\nExec=l3afpad\n");
        plant(".config/autostart/python.desktop", false,
              "[Desktop Entry]\nType=Application\nName=Py\nExec=python3 /home/user/bin/start.py\n");
        plant(".config/autostart/editor.desktop", false, "[Desktop Entry]\nType=Application\nName=Ed\nExec=mousepad\n");
    }

    void plantGenerated(const FixtureApplication& application) {
        const auto bundle = fixture_.applications() / (application.name + ".app");
        desktop::GeneratedBundleInfo info;
        info.desktopFileId = application.id + ".desktop";
        info.entryPath = "/usr/share/applications/" + info.desktopFileId;
        info.contentHash = "00ff";
        info.programs = application.programs;
        info.package =
            desktop::OwningPackage{"dpkg", application.package.empty() ? application.id : application.package, "1.0"};
        info.productNames = application.productNames;
        plist::Dictionary dictionary{{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", application.identifier},
                                     {"CFBundleName", application.name}, {"CFBundleExecutable", "run"},
                                     {"CFBundleShortVersionString", "1.0"}};
        dictionary.emplace(desktop::generatedBundleKey, info.toPropertyList());
        testing::writeInfoPlist(bundle / "Contents/Info.plist", dictionary);
        writeTextFile(bundle / "Contents/MacOS/run", "#!/bin/sh\n", 0755);
        writeTextFile(bundle / desktop::generatedEntryFile,
                      "[Desktop Entry]\nType=Application\nName=" + application.name + "\n" + application.entryLines);
    }

    void plant(const std::string& relative, bool folder = true, const std::string& text = "data") {
        const auto path = fixture_.home() / relative;
        writeTextFile(folder ? path / "inside" : path, text);
        velmar::testing::chownTree(path, ownerUID, ownerGID);
        for (auto step = path.parent_path(); step != fixture_.home(); step = step.parent_path())
            ASSERT_EQ(::lchown(step.c_str(), ownerUID, ownerGID), 0);
    }

    std::set<Listed> leftoversOf(const protocol::InspectApplicationUninstallResponse& response) const {
        std::set<Listed> listed;
        for (const auto& item : response.items) {
            if (item.kind == protocol::ApplicationUninstallItemKind::application) continue;
            std::string holds;
            for (const auto& [kind, count] : item.userFiles)
                holds += (holds.empty() ? "" : ",") + std::string(protocol::wireName(kind)) + ":" + std::to_string(count);
            if (item.isContentUnknown) holds += (holds.empty() ? "" : ",") + std::string("unknown");
            const auto match = item.nameMatch == protocol::ApplicationUninstallItemNameMatch::programName
                                   ? std::string()
                                   : std::string(protocol::wireName(item.nameMatch));
            listed.insert({std::string(protocol::wireName(item.kind)),
                           fsys::path(item.path).lexically_relative(fixture_.home()).string(), item.isSelectedByDefault,
                           item.sharedWith, holds, match});
        }
        return listed;
    }

    protocol::InspectApplicationUninstallResponse inspected(const std::string& name) {
        const auto& application = *std::ranges::find(applications, name, &FixtureApplication::name);
        auto response = fixture_.engine().inspect((fixture_.applications() / (application.name + ".app")).string(),
                                                  application.identifier, false, [] { return false; });
        EXPECT_TRUE(response) << response.error().displayText();
        return response ? *response : protocol::InspectApplicationUninstallResponse{};
    }

    testing::UninstallFixture fixture_{ownerUID, ownerGID};
};

class GeneratedLeftovers : public GeneratedDesktop, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(GeneratedLeftovers, AreProposedByTheNamesOfTheirOwnAndSelectedOnlyWhereNoOtherApplicationClaimsThem) {
    const auto& c = GetParam();
    EXPECT_EQ(leftoversOf(inspected(c.application)), c.listed);
}

// What the program's files name in the home, as the caller read them: offered, never selected
// (a ~/.vimrc is the user's own writing), and only entries right in the home.
TEST_F(GeneratedLeftovers, TheHomeFilesItsProgramNamesAreOfferedOnly) {
    auto response = fixture_.engine().inspect((fixture_.applications() / "Vim.app").string(), "desktop.vim", false,
                                              [] { return false; },
                                              {".viminfo", ".vimrc", ".config", "../.ssh", ".ssh/id_rsa", "bashrc"});
    ASSERT_TRUE(response) << response.error().displayText();
    EXPECT_EQ(leftoversOf(*response), (std::set<Listed>{{"applicationSupport", ".vim", true, {}},
                                        {"preference", ".viminfo", false, {}, "", "namedByProgram"},
                                        {"preference", ".vimrc", false, {}, "", "namedByProgram"}}));
}

// The folder a program's own library names in the home (libpurple's ".purple", read by the
// caller): offered, and what it holds said.
TEST_F(GeneratedLeftovers, TheFolderItsOwnLibraryNamesIsOfferedWithWhatItHolds) {
    plant(".purple/accounts.xml", false);
    plant(".purple/prefs.xml", false);
    auto response = fixture_.engine().inspect((fixture_.applications() / "Pidgin.app").string(), "desktop.pidgin", false,
                                              [] { return false; }, {".purple"});
    ASSERT_TRUE(response) << response.error().displayText();
    EXPECT_EQ(leftoversOf(*response),
              (std::set<Listed>{{"preference", ".purple", false, {}, "savedLogin:1", "namedByProgram"}}));
}

// A folder of another spelling than all of the program's beside its own, holding the user's
// notes: offered, not selected, saying both why; the program's own folder selected.
TEST_F(GeneratedLeftovers, AFolderOfAnotherSpellingIsOfferedOnly) {
    plant(".config/PLUMA/ideas.md", false);
    plant(".config/PLUMA/outline.org", false);
    EXPECT_EQ(leftoversOf(inspected("Pluma")),
              (std::set<Listed>{{"preference", ".config/pluma", true, {}},
                                {"preference", ".config/PLUMA", false, {}, "note:2", "otherSpelling"}}));
}

// What a text editor keeps in its own folder: its log and its session are its own; a note, and a
// file of a text type below plain text, which it opens, are the user's.
struct TextEditorCase {
    const char* name;
    const char* file;  // in "~/.config/pluma"
    std::string holds;
};

void PrintTo(const TextEditorCase& c, std::ostream* out) { *out << c.name; }

class TextEditorFolder : public GeneratedDesktop, public ::testing::WithParamInterface<TextEditorCase> {};

TEST_P(TextEditorFolder, IsSelectedOnlyWithNothingOfTheUsersInIt) {
    plant(std::string(".config/pluma/") + GetParam().file, false);
    EXPECT_EQ(leftoversOf(inspected("Pluma")),
              (std::set<Listed>{{"preference", ".config/pluma", GetParam().holds.empty(), {}, GetParam().holds}}));
}

INSTANTIATE_TEST_SUITE_P(Files, TextEditorFolder,
                         ::testing::Values(TextEditorCase{"ItsLog", "pluma.log", ""},
                                           TextEditorCase{"ItsSession", "session.xml", ""},
                                           TextEditorCase{"AMarkdownNote", "ideas.md", "note:1"},
                                           TextEditorCase{"ATextTypeBelowPlainText", "guide.rst", "openedDocument:1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's own files in the folder a program keeps in the home itself: the folder is offered,
// not selected, with what it holds said; the program's settings beside it stay selected.
struct UserFilesCase {
    const char* name;
    std::function<void(const fsys::path& folder)> plantInside;  // into "~/.keepassxc"
    std::string holds;                                          // "" for nothing of the user's
};

void PrintTo(const UserFilesCase& c, std::ostream* out) { *out << c.name; }

class UserFilesOfAProgram : public GeneratedDesktop, public ::testing::WithParamInterface<UserFilesCase> {};

TEST_P(UserFilesOfAProgram, KeepItsFolderUnselectedAndSaid) {
    const auto& c = GetParam();
    const auto folder = fixture_.home() / ".keepassxc";
    writeTextFile(folder / "keepassxc.ini", "[General]\n");
    c.plantInside(folder);
    velmar::testing::chownTree(folder, ownerUID, ownerGID);
    EXPECT_EQ(leftoversOf(inspected("KeePassXC")),
              (std::set<Listed>{{"applicationSupport", ".keepassxc", c.holds.empty(), {}, c.holds},
                                {"preference", ".config/keepassxc", true, {}},
                                {"cache", ".cache/keepassxc", true, {}}}));
}

INSTANTIATE_TEST_SUITE_P(
    Holdings, UserFilesOfAProgram,
    ::testing::Values(
        UserFilesCase{"OnlyItsSettings", [](const fsys::path&) {}, ""},
        UserFilesCase{"APasswordDatabase",
                      [](const fsys::path& folder) { writeTextFile(folder / "Passwords.kdbx", "database"); },
                      "passwordDatabase:1"},
        UserFilesCase{"AMailboxFolder",
                      [](const fsys::path& folder) { writeTextFile(folder / "Archive.mbox/mbox", "From a@b\n"); },
                      "mail:1"},
        UserFilesCase{"AKeyDeeperDown",
                      [](const fsys::path& folder) { writeTextFile(folder / "keys/server.pem", "-----BEGIN"); }, "key:1"},
        // A link to the user's database elsewhere counts as the database.
        UserFilesCase{"ALinkToADatabase",
                      [](const fsys::path& folder) {
                          fsys::create_directories(folder);
                          fsys::create_symlink("/home/user/Documents/Passwords.kdbx", folder / "current.kdbx");
                      },
                      "passwordDatabase:1"},
        // Mail told by its names and companions: an mbox without a suffix beside its index, an
        // MH folder's numbered messages in a mail folder.
        UserFilesCase{"AnInboxWithItsIndex",
                      [](const fsys::path& folder) {
                          writeTextFile(folder / "Local Folders/Inbox", "From a@b\n");
                          writeTextFile(folder / "Local Folders/Inbox.msf", "// <!-- <mdb:mork");
                      },
                      "mail:3"},
        UserFilesCase{"AnMhFolder",
                      [](const fsys::path& folder) {
                          writeTextFile(folder / "store/inbox/1", "From: a@b\n");
                          writeTextFile(folder / "store/inbox/2", "From: c@d\n");
                      },
                      "mail:2"},
        UserFilesCase{"SavedServerPasswords",
                      [](const fsys::path& folder) { writeTextFile(folder / "sitemanager.xml", "<FileZilla3/>"); },
                      "savedLogin:1"},
        UserFilesCase{"AUserTemplate",
                      [](const fsys::path& folder) { writeTextFile(folder / "templates/Letter.awt", "<abiword/>"); },
                      "userTemplate:1"},
        UserFilesCase{"AllOfThem",
                      [](const fsys::path& folder) {
                          writeTextFile(folder / "Passwords.kdbx", "database");
                          writeTextFile(folder / "Old.kdbx", "database");
                          writeTextFile(folder / "Archive.mbox/mbox", "From a@b\n");
                          writeTextFile(folder / "server.pem", "-----BEGIN");
                      },
                      "passwordDatabase:2,mail:1,key:1"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a program's folder holds, told by what its files hold and by what the program's own files
// name: a library of its source names the files it writes itself.
struct HoldingCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // in "~/.config/keepassxc", and what they hold
    std::string holds;                                        // "" for nothing of the user's
};

void PrintTo(const HoldingCase& c, std::ostream* out) { *out << c.name; }

class ProgramFolderHoldings : public GeneratedDesktop, public ::testing::WithParamInterface<HoldingCase> {
protected:
    // Its package and another of its source in the package database, a module of which names the
    // files the program writes.
    void installPackages() {
        const auto& paths = fixture_.root().systemPaths();
        const auto library = paths.resolve("/usr/lib/python3/dist-packages/keepassxc/paths.py");
        writeTextFile(library, "import os\nACCELERATORS = 'KeePassXC/accels.scm'\n"
                               "def tree_name(folder):\n    return os.path.join(folder, \"name.txt\")\n");
        writeTextFile(paths.resolve("/var/lib/dpkg/status"),
                      "Package: org.keepassxc.KeePassXC\nStatus: install ok installed\nSource: keepassxc\nVersion: 2.7\n\n"
                      "Package: keepassxc-core\nStatus: install ok installed\nSource: keepassxc (2.7)\nVersion: 2.7\n\n"
                      "Package: unrelated\nStatus: install ok installed\nVersion: 1\n\n");
        writeTextFile(paths.resolve("/var/lib/dpkg/info/keepassxc-core:amd64.list"), "/.\n" + library.string() + "\n");
        writeTextFile(paths.resolve("/var/lib/dpkg/info/org.keepassxc.KeePassXC.list"), "/.\n/usr/bin/keepassxc\n");
    }
};

TEST_P(ProgramFolderHoldings, AreToldByWhatTheyHoldAndWhatTheProgramsFilesName) {
    const auto& c = GetParam();
    installPackages();
    const auto folder = fixture_.home() / ".config/keepassxc";
    for (const auto& [name, text] : c.files) writeTextFile(folder / name, text);
    velmar::testing::chownTree(folder, ownerUID, ownerGID);
    EXPECT_EQ(leftoversOf(inspected("KeePassXC")),
              (std::set<Listed>{{"preference", ".config/keepassxc", c.holds.empty(), {}, c.holds},
                                {"cache", ".cache/keepassxc", true, {}}}));
}

INSTANTIATE_TEST_SUITE_P(
    Holdings, ProgramFolderHoldings,
    ::testing::Values(
        HoldingCase{"ItsSettingsLogsAndState", {{"keepassxc.ini", "[General]"}, {"logs/log.0", "started"}, {"lastfile", "x"}}, ""},
        // What its own library names it writes itself, whatever its kind: its accelerators, a
        // note of its own.
        HoldingCase{"FilesItsLibraryNames", {{"accels.scm", "; GtkAccelMap rc-file"}, {"db/name.txt", "Ours"}}, ""},
        // Keys and databases by what they hold, whatever their names.
        HoldingCase{"AKeePassKeyFile", {{"Vault.keyx", "<?xml version=\"1.0\"?>\n<KeyFile>\n"}}, "key:1"},
        HoldingCase{"AnSshKeyOfAnyName", {{"id_ed25519_work", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n"}}, "key:1"},
        HoldingCase{"ACertificate", {{"peer", "-----BEGIN CERTIFICATE-----\nMIID\n"}}, "certificate:1"},
        HoldingCase{"ADatabase", {{"hosts.db", std::string("SQLite format 3\0\x10", 17)}}, "database:1"},
        // What the user made, of a kind no list knows; a note no file of its names.
        HoldingCase{"ALevel", {{"levels/my-world/level1.stl", "(supertux-level)"}}, "userMade:1"},
        HoldingCase{"AUsersNote", {{"ideas.txt", "plans"}}, "note:1"}),
    [](const auto& info) { return std::string(info.param.name); });

// An item inside another keeps its own box: unticked, it stays, with the folders on the way to
// it, when the one that holds it goes; ticked with it, both go.
TEST_F(GeneratedLeftovers, AnItemUntickedInsideATickedOneStays) {
    plant(".cache/gimp/fonts.cache", false);
    plant(".config/GIMP/sessionrc", false);
    const auto response = inspected("GIMP");
    std::vector<std::string> selected;
    std::string keptPath;
    for (const auto& item : response.items)
        if (item.path.ends_with(".cache/gimp/2.10")) keptPath = item.path;
        else selected.push_back(item.id);
    ASSERT_FALSE(keptPath.empty());
    auto results = fixture_.engine().execute({response.planID, selected, protocol::ApplicationUninstallDeletionMode::permanentlyDelete});
    ASSERT_TRUE(results) << results.error().displayText();
    for (const auto& result : *results) EXPECT_TRUE(result.removed) << result.itemID;
    EXPECT_EQ(results->size(), selected.size());
    const auto home = fixture_.home();
    EXPECT_TRUE(fsys::exists(fsys::path(keptPath) / "inside"));
    EXPECT_FALSE(fsys::exists(home / ".cache/gimp/fonts.cache"));
    EXPECT_FALSE(fsys::exists(home / ".config/GIMP"));
}

TEST_F(GeneratedLeftovers, ABrowsersProfilesAreItsAccountData) {
    auto response = fixture_.engine().inspect((fixture_.applications() / "Firefox ESR.app").string(),
                                              "desktop.firefox-esr", false, [] { return false; });
    ASSERT_TRUE(response) << response.error().displayText();
    for (const auto& item : response->items) {
        if (item.kind == protocol::ApplicationUninstallItemKind::application) continue;
        EXPECT_EQ(item.risk, protocol::ApplicationUninstallItemRisk::accountData) << item.path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, GeneratedLeftovers,
    ::testing::Values(
        // A browser's profile is account data, never selected; its identifier's folder is its own.
        LeftoverCase{"Chromium",
                     {{"chromeData", ".config/chromium", false, {}},
                      {"chromeData", ".cache/chromium", false, {}},
                      {"preference", ".config/org.chromium.chromium", true, {}}}},
        // The web application runs the browser: the browser's folder is offered, not selected,
        // and the user's entry of the browser it might have meant is left alone.
        LeftoverCase{"Mail",
                     {{"preference", ".config/chromium", false, {"Chromium"}},
                      {"cache", ".cache/chromium", false, {"Chromium"}},
                      {"preference", ".config/crx_mail", true, {}}}},
        // Two entries run the text editor: its folder and the autostart entry that starts it
        // are both theirs to claim.
        LeftoverCase{"L3afpad",
                     {{"preference", ".config/l3afpad", false, {"Quick Note"}},
                      {"preference", ".config/autostart/notes.desktop", false, {"Quick Note"}}}},
        LeftoverCase{"Quick Note",
                     {{"preference", ".config/l3afpad", false, {"L3afpad"}},
                      {"preference", ".config/autostart/notes.desktop", false, {"L3afpad"}}}},
        // The product's folder, named otherwise than its entry, is offered only.
        LeftoverCase{"ImageMagick",
                     {{"preference", ".config/display-im6.q16", true, {}},
                      {"preference", ".config/ImageMagick", false, {}, "", "productName"},
                      {"cache", ".cache/ImageMagick", false, {}, "", "productName"}}},
        // The shell command's program, never the shell: its autostart entry that runs it
        // through a shell too, not the one that runs another command.
        LeftoverCase{"Tool",
                     {{"preference", ".config/tool", true, {}},
                      {"applicationSupport", ".local/share/tool", true, {}},
                      {"preference", ".config/autostart/tool-tray.desktop", true, {}}}},
        LeftoverCase{"Geany", {{"preference", ".config/geany", true, {}}}},
        // The folder it keeps in the home itself, by its name; the user's own dot-files never.
        LeftoverCase{"jEdit", {{"applicationSupport", ".jedit", true, {}}}},
        // A browser's profiles and their cache, under its maker's name: its accounts, offered only.
        LeftoverCase{"Firefox ESR",
                     {{"applicationSupport", ".mozilla", false, {}},
                      {"applicationSupport", ".config/mozilla", false, {}},
                      {"cache", ".cache/mozilla", false, {}},
                      {"cache", ".cache/firefox-esr", false, {}}}},
        // The entries of one package go together: what both go by is selected, for either.
        LeftoverCase{"Mousepad",
                     {{"preference", ".config/mousepad", true, {}},
                      {"preference", ".config/autostart/editor.desktop", true, {}}}},
        LeftoverCase{"Text Editor Settings",
                     {{"preference", ".config/mousepad", true, {}},
                      {"preference", ".config/autostart/editor.desktop", true, {}}}},
        // Its folders spelled as its product, which spells its program's name: its own, the
        // torrents it keeps of what it was given among them.
        LeftoverCase{"qBittorrent",
                     {{"preference", ".config/qBittorrent", true, {}}, {"applicationSupport", ".local/share/qBittorrent", true, {}}}},
        // Its window class's spelling hides none of its own.
        LeftoverCase{"HexChat", {{"preference", ".config/hexchat", true, {}}}},
        // Its product's spelling, its family's folder in it, and its cache in its cache: each
        // its own, every one offered once.
        LeftoverCase{"GIMP",
                     {{"preference", ".config/GIMP", true, {}},
                      {"preference", ".config/GIMP/2.10", true, {}},
                      {"cache", ".cache/gimp", true, {}},
                      {"cache", ".cache/gimp/2.10", true, {}}}},
        // Its settings file.
        LeftoverCase{"KCalc", {{"preference", ".config/kcalcrc", true, {}}}},
        // The folders of the program its wrapper runs, by the package's name.
        LeftoverCase{"Remmina",
                     {{"preference", ".config/remmina", true, {}},
                      {"cache", ".cache/remmina", true, {}},
                      {"applicationSupport", ".local/share/remmina", true, {}}}},
        // Its settings in its desktop's family folder, never the family's other folders.
        LeftoverCase{"Xfce Terminal", {{"preference", ".config/xfce4/terminal", true, {}}}}),
    [](const auto& info) {
        std::string name = info.param.application;
        std::erase(name, ' ');
        return name;
    });

}  // namespace
}  // namespace velmar::helper
