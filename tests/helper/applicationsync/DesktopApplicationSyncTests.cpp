// The system's desktop entries as bundles in "/Applications", below a temporary root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/desktopentry/GeneratedBundleVisibility.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/decoders/RasterDecoder.h"
#include "platform/process/ProcessInfo.h"
#include "platform/plist/StringsFile.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/applicationsync/SyncTestSupport.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;

// A real picture of a square size, as PNG.
std::string pngPicture(int size, std::uint8_t red = 200) {
    // The pixels are opaque and all alike, with green and blue fixed, so the red value serves as a
    // label: the icon tests give each source file its own red and read it back from the bundle's
    // picture. A failed encoding fails the test but not at once, and the caller gets an empty
    // string.
    image::RgbaImage picture{size, size, {}};
    for (int i = 0; i < size * size; ++i) picture.pixels.insert(picture.pixels.end(), {red, 40, 90, 255});
    auto png = image::encodePng(picture);
    EXPECT_TRUE(png);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

// What the permission checks need of a file's status. The mode is the whole st_mode, file type
// bits included, so callers mask it, as with 07777 or 022, before they compare it.
struct StatusFacts {
    uid_t uid;
    mode_t mode;
};

StatusFacts statusOf(const fs::path& path) {
    // lstat describes a link itself rather than what it leads to. The zeroed struct keeps the
    // returned values defined when the call fails; the failed expectation is what then marks the
    // test, since a zero uid alone would look like root's.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_uid, status.st_mode};
}

// The text of a file once it holds a line; empty when none comes within ten seconds.
std::string waitForFileText(const fs::path& file) {
    // A thousand tries with a pause of 10 ms between them make the ten seconds. The newline is
    // awaited, not just the file, because a shell creates the target of a redirection empty before
    // the command writes to it, so an existing file may still have no text.
    for (int tries = 0; tries < 1000; ++tries) {
        if (std::error_code error; fs::exists(file, error)) {
            auto text = readTextFile(file);
            if (text.ends_with('\n')) return text;
        }
        ::usleep(10'000);
    }
    return {};
}

// googletest makes a new fixture object for each test, so each one starts with a DesktopRoot of
// its own, and bundles, entries and package lists left by one test can't be seen by another.
class DesktopApplicationSyncTest : public ::testing::Test {
protected:
    const SystemPaths& paths() const { return root.paths(); }
    DesktopRoot root;
};

// The whole path of one entry: the entry, a theme with three icon sizes and a package database are
// laid out first, then one sync runs, and the rest reads the bundle back. The database and the
// icons must be there before the sync, since version, package and picture all come from them.
TEST_F(DesktopApplicationSyncTest, AnEntryBecomesABundleWithItsNamesIconVersionAndProgram) {
    const auto& paths = root.paths();
    root.writeEntry("chromium.desktop", desktopEntry("Type=Application\nName=Chromium\nName[zh_CN]=Chromium 浏览器\n"
                                                     "Name[zh_TW]=Chromium 瀏覽器\nName[pt_BR]=Navegador\n"
                                                     "Exec=/bin/true %U\nIcon=chromium\n"));
    writeTextFile(paths.resolve("/usr/share/icons/hicolor/index.theme"),
                  "[Icon Theme]\nDirectories=48x48/apps,64x64/apps,256x256/apps\n[48x48/apps]\nSize=48\n"
                  "[64x64/apps]\nSize=64\n[256x256/apps]\nSize=256\n");
    // The sizes are written out of order, with the largest in the middle, so that neither the
    // first nor the last one written is the one expected below, which is 256.
    for (int size : {48, 256, 64})
        writeTextFile(paths.resolve("/usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                    "/apps/chromium.png"),
                      pngPicture(size));
    const auto packaged = paths.resolve("/usr/lib/chromium/chromium");
    writeTextFile(packaged, "binary", 0755);
    // The database lists the machine's files, here the root's copy of the program.
    writeTextFile(paths.resolve("/var/lib/dpkg/info/chromium:amd64.list"),
                  "/.\n/usr\n" + packaged.parent_path().string() + "\n" + packaged.string() +
                      "\n/usr/share/applications/chromium.desktop\n");
    // Stanzas end at a blank line. The first package's name merely begins like the wanted one and
    // has version 1.0, so a match by prefix, or a version read from the wrong stanza, would show
    // up in the version check below.
    writeTextFile(paths.resolve("/var/lib/dpkg/status"),
                  "Package: chromium-common\nVersion: 1.0\n\nPackage: chromium\nStatus: install ok installed\n"
                  "Version: 120.0.6099.224-1~deb12u1\n\n");

    // The report's four counts are, in order, the bundles made, updated, removed and left
    // unchanged. Here one entry gives one new bundle.
    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{1, 0, 0, 0}));

    const auto bundle = root.applications() / "Chromium.app";
    auto info = infoOf(bundle);
    EXPECT_EQ(info.string("CFBundleIdentifier"), "org.chromium.chromium");
    EXPECT_EQ(info.string("CFBundleName"), "Chromium");
    EXPECT_EQ(info.string("CFBundleDisplayName"), "Chromium");
    EXPECT_EQ(info.string("CFBundleShortVersionString"), "120.0.6099.224-1~deb12u1");
    EXPECT_EQ(info.string("CFBundleIconFile"), "AppIcon.png");
    const auto icon = readTextFile(bundle / "Contents/Resources/AppIcon.png");
    auto picture = image::decodeImage(Bytes(icon.begin(), icon.end()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 256);
    // The executable's file name is taken from the bundle's own Info.plist, as its value is not
    // fixed here. Should the key be missing, "?" leads to a path that does not exist and the
    // checks below fail rather than read an empty optional.
    auto executable = bundle / "Contents/MacOS" / info.string("CFBundleExecutable").value_or("?");
    // The bundle's executable is byte for byte the desktopRun tool, not the program of the Exec
    // line. The entry is copied in beside it, which the check after next compares with its source.
    EXPECT_EQ(readTextFile(executable), readTextFile(SystemTools(paths).programFor(tool::desktopRun)));
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so a mode such as
    // 04755 would fail as well.
    EXPECT_EQ(statusOf(executable).mode & 07777, 0755u);
    EXPECT_EQ(readTextFile(bundle / desktop::generatedEntryFile), readTextFile(root.entries() / "chromium.desktop"));

    // The entry's locale names become the bundle's folder names: zh_CN turns into zh-Hans, zh_TW
    // into zh-Hant, and pt_BR just changes its separator to give pt-BR.
    struct Localized {
        const char* folder;
        const char* name;
    } localized[] = {{"zh-Hans", "Chromium 浏览器"}, {"zh-Hant", "Chromium 瀏覽器"}, {"pt-BR", "Navegador"}};
    for (const auto& [folder, name] : localized) {
        auto strings = plist::readStringsFile(bundle / "Contents/Resources" / (std::string(folder) + ".lproj") /
                                              "InfoPlist.strings");
        ASSERT_TRUE(strings) << folder;
        EXPECT_EQ((*strings)["CFBundleDisplayName"], name);
        EXPECT_EQ((*strings)["CFBundleName"], name);
    }

    auto generated = desktop::readGeneratedBundleInfo(bundle);
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->desktopFileId, "chromium.desktop");
    // The recorded path is the one on the system, without the temporary root in front, although
    // the file itself was read from below that root.
    EXPECT_EQ(generated->entryPath, "/usr/share/applications/chromium.desktop");
    EXPECT_EQ(generated->contentHash.size(), 64u);
    EXPECT_EQ(generated->package, (desktop::OwningPackage{"dpkg", "chromium", "120.0.6099.224-1~deb12u1"}));
    // The program the entry runs is the application; its package's other programs are only
    // not told apart from it.
    EXPECT_EQ(generated->programs, (std::vector<fs::path>{fs::canonical("/bin/true")}));
    // The recorded programs are resolved paths, so the expected ones go through canonical too.
    // Without it the check would depend on whether the machine's /bin or its temporary folder is a
    // link.
    EXPECT_EQ(generated->packagePrograms, (std::vector<fs::path>{fs::canonical(packaged)}));
    // The database made above lists no package that holds /bin/true, so there is no package to
    // name as the program's.
    EXPECT_EQ(generated->programPackage, std::nullopt);
    EXPECT_EQ(generated->productNames, (std::vector<std::string>{"chromium"}));

    // Root's, and nobody else may change any of it.
    for (const auto& item : fs::recursive_directory_iterator(bundle)) {
        auto facts = statusOf(item.path());
        EXPECT_EQ(facts.uid, 0u) << item.path();
        // 022 is the write bit of group and of others. As the status is that of the item itself, a
        // symbolic link in the bundle would fail here too: on Linux its mode reads 0777.
        EXPECT_EQ(facts.mode & 022, 0u) << item.path();
    }
}

// Three sources of the identifier, in order of rank. A known application's wins even over an id in
// reverse DNS form, so com.discordapp.Discord gives com.hnc.Discord; org.gnome.Maps is kept as it
// is; any other id gets "desktop." in front, with an underscore turned into a hyphen, so my_tool
// gives desktop.my-tool.
TEST_F(DesktopApplicationSyncTest, TheIdentifierIsTheKnownOneTheReverseDnsIdOrMadeFromTheId) {
    struct Case {
        const char* file;
        const char* identifier;
    } cases[] = {
        {"google-chrome.desktop", "com.google.Chrome"},
        {"microsoft-edge-beta.desktop", "com.microsoft.edgemac.beta"},
        {"com.discordapp.Discord.desktop", "com.hnc.Discord"},
        {"org.telegram.desktop.desktop", "com.tdesktop.Telegram"},
        {"telegramdesktop.desktop", "com.tdesktop.Telegram"},
        {"signal-desktop.desktop", "org.whispersystems.signal-desktop"},
        {"org.gnome.Maps.desktop", "org.gnome.Maps"},
        {"python3.11.desktop", "desktop.python3.11"},
        {"my_tool.desktop", "desktop.my-tool"},
    };
    // The file name doubles as the Name, which gives each case a bundle name of its own, such as
    // "my_tool.desktop.app", and lets the loop below find it without a further table column.
    for (const auto& c : cases)
        root.writeEntry(c.file, desktopEntry(std::string("Type=Application\nName=") + c.file + "\nExec=/bin/true\n"));
    root.sync();
    for (const auto& c : cases) {
        auto info = infoOf(root.applications() / (std::string(c.file) + ".app"));
        EXPECT_EQ(info.string("CFBundleIdentifier"), c.identifier) << c.file;
        // No package tells a version.
        EXPECT_EQ(info.string("CFBundleShortVersionString"), "0");
    }
}

TEST_F(DesktopApplicationSyncTest, OnlyEntriesOfRootsThatAnApplicationShowsWithItsProgramBecomeBundles) {
    // The user is needed for the chown below, which hands one entry to somebody other than root.
    // Without such a user that case could not be set up, so the test stops here with the reason.
    auto user = testUser();
    ASSERT_TRUE(user) << missingTestUser;
    // Each refused case differs from "good" in what makes it fail. TryExec decides where it is
    // given: "tryexec" is taken although its Exec path is missing, and "notried" is refused
    // although its Exec program exists. "shared" may be written by its group, "broken" has the key
    // Exec twice, and "notes.txt" lacks the .desktop ending.
    struct Case {
        const char* file;
        const char* name;     // its bundle is "<name>.app"
        const char* lines;    // after Name=
        unsigned mode;
        bool becomesBundle;
    } cases[] = {
        {"good.desktop", "Good", "Type=Application\nExec=/bin/true\n", 0644, true},
        {"tryexec.desktop", "TryExec", "Type=Application\nTryExec=true\nExec=/missing/x\n", 0644, true},
        {"hidden.desktop", "Hidden", "Type=Application\nExec=/bin/true\nHidden=true\n", 0644, false},
        {"nodisplay.desktop", "NoDisplay", "Type=Application\nExec=/bin/true\nNoDisplay=true\n", 0644, false},
        {"link.desktop", "Link", "Type=Link\nURL=https://example.org\n", 0644, false},
        {"notried.desktop", "NoTry", "Type=Application\nTryExec=/missing/x\nExec=/bin/true\n", 0644, false},
        {"noprogram.desktop", "NoProgram", "Type=Application\nExec=no-such-program-here\n", 0644, false},
        {"shared.desktop", "Shared", "Type=Application\nExec=/bin/true\n", 0664, false},
        {"broken.desktop", "Broken", "Type=Application\nExec=/bin/true\nExec=/bin/false\n", 0644, false},
        {"users.desktop", "Users", "Type=Application\nExec=/bin/true\n", 0644, false},
        {"notes.txt", "Notes", "Type=Application\nExec=/bin/true\n", 0644, false},
    };
    for (const auto& c : cases)
        root.writeEntry(c.file, desktopEntry(std::string("Name=") + c.name + "\n" + c.lines), c.mode);
    // An entry a user owns never becomes root's bundle.
    ASSERT_EQ(::chown((root.entries() / "users.desktop").c_str(), user->uid, user->gid), 0);
    // One sync sees all the entries together, so this also shows that a refused entry, even one
    // that does not parse, does not keep the others from getting their bundles.
    root.sync();
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(root.applications() / (std::string(c.name) + ".app")), c.becomesBundle) << c.file;
}

// One root goes through a series of syncs, and the report and the folder are checked after each.
// The steps build on one another: every sync is compared with what the one before it left, so they
// can't be reordered or run apart.
TEST_F(DesktopApplicationSyncTest, BundlesFollowTheirEntriesAndNoOtherBundleIsEverTouched) {
    // Bundles made by hand, one under the name the entry would take.
    writeTextFile(root.applications() / "Chromium.app/Contents/Info.plist", "<plist><dict/></plist>");
    writeTextFile(root.applications() / "Other.app/Contents/MacOS/other", "#!/bin/sh\n", 0755);
    // The snapshots are taken before the first sync and compared after the last one, so they cover
    // everything that making, renaming and removing the generated bundle might do to its
    // neighbours.
    const auto handMade = TreeSnapshot::of(root.applications() / "Chromium.app");
    const auto other = TreeSnapshot::of(root.applications() / "Other.app");

    const auto entry = root.writeEntry("chromium.desktop", desktopEntry("Type=Application\nName=Chromium\nExec=/bin/true\n"));
    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{1, 0, 0, 0}));
    // "Chromium.app" is taken by the bundle made by hand, so the generated one adds the id without
    // its ending in brackets. The hand-made one is neither replaced nor counted in the report.
    const auto generated = root.applications() / "Chromium (chromium).app";
    ASSERT_TRUE(desktop::readGeneratedBundleInfo(generated));

    // Nothing changed: nothing is written again.
    struct stat before {};
    ASSERT_EQ(::stat((generated / "Contents/Info.plist").c_str(), &before), 0);
    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{0, 0, 0, 1}));
    struct stat after {};
    ASSERT_EQ(::stat((generated / "Contents/Info.plist").c_str(), &after), 0);
    // The inode number tells whether the same file is still in place: a file that was written anew
    // and moved over the old one would have another number, even if its content were equal.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A new name: the bundle takes it, and its old name goes.
    writeTextFile(entry, desktopEntry("Type=Application\nName=Chromium Web\nExec=/bin/true\n"));
    // A rename counts as one update, not as one bundle made and one removed: the entry's id is the
    // same, and it is the id, not the bundle's name, that ties the two together.
    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{0, 1, 0, 0}));
    EXPECT_FALSE(fs::exists(generated));
    // No bundle has this name yet, so this time the id is not added in brackets.
    EXPECT_EQ(infoOf(root.applications() / "Chromium Web.app").string("CFBundleName"), "Chromium Web");

    // The entry gone: its bundle goes, and only it.
    fs::remove(entry);
    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{0, 0, 1, 0}));
    EXPECT_FALSE(fs::exists(root.applications() / "Chromium Web.app"));
    // changesSince gives the differences from the earlier snapshot, so an empty result means that
    // the tree is as it was before the first sync.
    EXPECT_TRUE(TreeSnapshot::of(root.applications() / "Chromium.app").changesSince(handMade).empty());
    EXPECT_TRUE(TreeSnapshot::of(root.applications() / "Other.app").changesSince(other).empty());
    // No staging folder stays behind.
    for (const auto& item : fs::directory_iterator(root.applications()))
        EXPECT_FALSE(item.path().filename().string().starts_with(".")) << item.path();
}

TEST_F(DesktopApplicationSyncTest, AFlatpakExportLeadsToItsApplicationsEntryAndVersion) {
    const auto& paths = root.paths();
    const std::string application = "org.example.Notes";
    // "current" and "active" are plain folders here, where an installed Flatpak has links. What
    // matters to the test is the path, which has the application's id right below "app".
    const auto active = paths.resolve("/var/lib/flatpak/app/" + application + "/current/active");
    // /bin/true stands where the flatpak command would be, so that the entry's program exists on
    // any machine. The rest of the line has the form of an exported entry: run, the application's
    // id, and the files between the @@ marks.
    writeTextFile(active / "export/share/applications" / (application + ".desktop"),
                  desktopEntry("Type=Application\nName=Notes\nExec=/bin/true run --command=notes " + application +
                               " @@u %U @@\n"));
    // Two releases are listed, the newer one first, and 2.1 is the version expected below. A
    // reader that let the later element win would give 2.0.
    writeTextFile(active / "files/share/metainfo" / (application + ".metainfo.xml"),
                  "<component><releases><release version=\"2.1\" date=\"2024-01-01\"/>"
                  "<release version=\"2.0\"/></releases></component>");
    const auto exports = paths.resolve("/var/lib/flatpak/exports/share/applications");
    fs::create_directories(exports);
    // The link is relative to the folder it lies in: three steps up from
    // exports/share/applications lead to /var/lib/flatpak, and from there it goes down into "app".
    // The sync therefore has to follow it to reach the entry and the metainfo file that tells the
    // version.
    fs::create_symlink("../../../app/" + application + "/current/active/export/share/applications/" + application +
                           ".desktop",
                       exports / (application + ".desktop"));

    root.sync();
    auto generated = desktop::readGeneratedBundleInfo(root.applications() / "Notes.app");
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->package, (desktop::OwningPackage{"flatpak", application, "2.1"}));
    // A sandboxed application is told by its sandbox, not by a program.
    EXPECT_TRUE(generated->programs.empty());
    // The application's id already has the reverse DNS form, so it becomes the bundle identifier
    // unchanged.
    EXPECT_EQ(infoOf(root.applications() / "Notes.app").string("CFBundleIdentifier"), application);
}

TEST_F(DesktopApplicationSyncTest, TheBundlesExecutableRunsExactlyTheEntrysArguments) {
    // The folder's name has a space, so the Exec line below must quote the program's path. The
    // program records the arguments it gets in a file beside it, named like it with ".args" added.
    const auto program = root.recordingProgram("opt/My Tools/record");
    // Quotes, a space in the program's path and in an argument, escapes, a leading "-", %U.
    root.writeEntry("recorder.desktop",
                    desktopEntry("Type=Application\nName=Recorder\nExec=\"" + program.string() +
                                 "\" -first \"two words\" \"say \\\\\"hi\\\\\"\" %U --last %i\n"));
    root.sync();
    const auto bundle = root.applications() / "Recorder.app";
    auto executable = bundle / "Contents/MacOS" / infoOf(bundle).string("CFBundleExecutable").value_or("?");
    // These two arguments take the place of %U, between the entry's own. The second begins with a
    // hyphen to show that the bundle's executable passes it on and does not read it as an option
    // of its own.
    auto result = runCommand({executable.string(), "an address", "-x"});
    ASSERT_EQ(result.status, 0) << result.standardError;
    // One argument a line. The quote marks around "hi" are written in the entry as two backslashes
    // and a quote: the entry's string escapes reduce that to one backslash and a quote, and the
    // Exec line's quoting to the quote alone. %i adds nothing, as the entry has no Icon.
    EXPECT_EQ(readTextFile(program.string() + ".args"), "-first\ntwo words\nsay \"hi\"\nan address\n-x\n--last\n");
}

// One package of the fixture's database: its files below the root, its status stanza.
struct FixturePackage {
    // The name is used twice: in the stanza's Package field and in the name of the file list,
    // "<name>:amd64.list". The two must agree for a file to be traced to its stanza.
    std::string name;
    std::string source;  // "" for none
    // Written straight after "Description: ", so it must have the form dpkg uses: the short text
    // first, then lines that begin with a space. A line without that space would read as a new
    // field.
    std::string description;
    std::vector<std::string> files;  // below the root; "*" at the end: an executable
};

struct ProgramCase {
    // This is also the entry's Name, so the bundle is "<name>.app"; it is the key into the test's
    // table of entry files, and the name googletest gives the case. It must therefore be in that
    // table and consist of letters, digits or underscores.
    const char* name;
    std::string exec;  // "@" stands for the root
    std::vector<std::string> programs;
    std::vector<std::string> packagePrograms;
    std::optional<std::string> programPackage;
    std::vector<std::string> productNames;
    // A launcher script's: the files of its package it names, and its package's own folders.
    std::vector<std::string> programFiles = {};
    std::vector<std::string> programFolders = {};
    // The packages the alternatives may take the program from.
    std::vector<std::string> programProviders = {};
};

// googletest finds this by its signature and uses it to show the parameter in its messages, so a
// failing case appears under its short name rather than as a dump of the struct.
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

// Joins the fixture's temporary root with a ProgramCase as parameter. Tests write files with
// install and turn the "@" of scripts, Exec lines and expected paths into real ones with placed,
// so both sides of a comparison go through the same substitution.
class EntryProgramRecord : public DesktopApplicationSyncTest, public ::testing::WithParamInterface<ProgramCase> {
protected:
    // The root's path is known only once the test runs, while the cases are built beforehand, so
    // they write "@" and it is put in here. Every "@" of the text is replaced, which is why no
    // case can use that sign for anything else.
    std::string placed(std::string text) const {
        for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at))
            text.replace(at, 1, root.paths().resolve("/").string());
        return text;
    }
    // Creates the packages' files and writes a database that claims them. It runs before the test
    // replaces some files with links or scripts of its own, so those changes are not undone, and
    // the lists still name the paths.
    void install(const std::vector<FixturePackage>& packages) const {
        std::string status;
        for (const auto& package : packages) {
            std::string list = "/.\n";
            for (auto file : package.files) {
                // The star is a mark for the mode and no part of the name, so it is taken off
                // before the path is resolved: "/usr/bin/sh*" becomes the file /usr/bin/sh with
                // mode 0755, one without a star gets 0644.
                const bool executable = file.ends_with('*');
                if (executable) file.pop_back();
                const auto path = root.paths().resolve(file);
                // An entry is listed by its system path, the form in which a bundle records its
                // entry, and is not created here, as the test writes the one it needs. Every other
                // file is listed where it really lies below the root, since that is the path found
                // when a program is resolved on disk.
                if (file.starts_with("/usr/share/applications/")) list += file + "\n";
                else if (!fs::exists(path)) writeTextFile(path, "#!/bin/sh\n", executable ? 0755 : 0644);
                if (!file.starts_with("/usr/share/applications/")) list += path.string() + "\n";
            }
            writeTextFile(root.paths().resolve("/var/lib/dpkg/info/" + package.name + ":amd64.list"), list);
            // A Source field is written just for packages that name one, with its version in
            // brackets: "editor" gives "Source: editor (1.0-1)". The description comes last, so
            // that its further lines, and then the blank line, end the stanza.
            status += "Package: " + package.name + "\nStatus: install ok installed\n" +
                      (package.source.empty() ? "" : "Source: " + package.source + " (1.0-1)\n") +
                      "Version: 1.0-1\nDescription: " + package.description + "\n\n";
        }
        // Written once after the loop, because the status file is shared by all packages, whereas
        // each package has a file list of its own.
        writeTextFile(root.paths().resolve("/var/lib/dpkg/status"), status);
    }
};

TEST_P(EntryProgramRecord, TheBundleRecordsTheEntrysOwnProgramItsPackageAndTheProductsNames) {
    const auto& c = GetParam();
    // All packages are installed for each case although just one entry is written. The record must
    // thus pick the right package among neighbours that look alike, such as the two viewers or the
    // editor's common files.
    install({
        // An editor's entry in a package of its own, the program in another, by a link.
        {"editor-common", "editor", "shared files of the editor\n The Editor is a text editor.",
         {"/usr/share/applications/editor.desktop", "/usr/share/applications/editor-client.desktop", "/usr/bin/editor-helper*"}},
        // The shell the client's entry starts it through: never the program's package.
        {"shell", "", "a shell", {"/usr/bin/sh*"}},
        {"editor", "", "text editor\n Editor edits text.",
         {"/usr/bin/editor.basic*", "/usr/share/doc/editor/copyright"}},
        // Image tools of one package, one of them the entry's program.
        {"imagetools-6.q16", "imagetools", "image programs\n ImageTools converts images.",
         {"/usr/share/applications/imageview.desktop", "/usr/bin/imageview-6.q16*", "/usr/bin/imageconvert-6.q16*",
          "/usr/share/man/man1/ImageTools-6.q16.1.gz", "/usr/share/doc/imagetools-6.q16/copyright"}},
        {"tool", "", "a tool", {"/usr/share/applications/tool.desktop", "/opt/tool/bin/tool*", "/opt/tool/bin/tool-update*"}},
        {"scripted", "", "a script", {"/usr/share/applications/scripted.desktop", "/usr/share/scripted/scripted.py"}},
        {"pyentry", "", "an interpreter's entry", {"/usr/share/applications/pyentry.desktop"}},
        // A launcher script behind a link that runs a runtime with its jar, and the package's
        // other program by name.
        {"jtool", "", "a tool in a runtime",
         {"/usr/share/applications/jtool.desktop", "/usr/share/jtool/jtool.sh*", "/usr/share/jtool/jtool.jar",
          "/usr/bin/jtool-runner*"}},
        // A wrapper script that execs its binary through variables and a link, as Debian's
        // mail program does.
        {"mailer", "", "a mail program",
         {"/usr/share/applications/mailer.desktop", "/usr/bin/mailer*", "/usr/lib/mailer/mailer-bin*",
          "/usr/lib/mailer/mailer", "/usr/lib/mailer/mailer-helper.sh"}},
        // A program the alternatives take from one of two packages.
        {"viewer-common", "viewer", "a viewer's entry", {"/usr/share/applications/viewer.desktop"}},
        {"viewer-gtk", "viewer", "a viewer", {"/usr/bin/viewer.gtk*"}},
        {"viewer-motif", "viewer", "a viewer", {"/usr/bin/viewer.motif*"}},
    });
    const auto link = root.paths().resolve("/usr/lib/mailer/mailer");
    // The package's file list made this a regular file a moment ago, and create_symlink fails
    // where something exists. The list still has the path, so the link belongs to the package as a
    // link.
    fs::remove(link);
    fs::create_symlink("mailer-bin", link);
    // Replaces the stub that install wrote. To find the binary, the variables must be followed:
    // APP_NAME is mailer, LIBDIR becomes @/usr/lib/mailer, and the exec line gives
    // @/usr/lib/mailer/mailer, which is the link to mailer-bin. The helper's path is the default
    // within the MAILER_HELPER assignment.
    writeTextFile(root.paths().resolve("/usr/bin/mailer"),
                  placed("#!/bin/bash\nMAILER_HELPER=${MAILER_HELPER:-\"@/usr/lib/mailer/mailer-helper.sh\"}\n"
                         ". \"${MAILER_HELPER}\"\nAPP_NAME=mailer\nLIBDIR=@/usr/lib/${APP_NAME}\n"
                         "LAUNCHER=$(command -v \"$0\")\n"
                         "exec \"${LIBDIR}\"/\"${APP_NAME}\" --name=\"${APP_NAME}\" \"$@\"\n"),
                  0755);
    // A binary, not a script: nothing it names is read.
    writeTextFile(root.paths().resolve("/usr/bin/viewer.gtk"), "\x7f" "ELF", 0755);
    fs::create_directories(root.paths().resolve("/etc/alternatives"));
    // Two links in a row, as update-alternatives lays them: /usr/bin/viewer leads to
    // /etc/alternatives/viewer, and that to viewer.gtk. The path in the entry belongs to no
    // package's list; the owner is found at the end of the chain.
    fs::create_symlink(root.paths().resolve("/etc/alternatives/viewer"), root.paths().resolve("/usr/bin/viewer"));
    fs::create_symlink(root.paths().resolve("/usr/bin/viewer.gtk"), root.paths().resolve("/etc/alternatives/viewer"));
    // The record of the alternatives: the mode, the link it manages, a blank line, then each
    // choice followed by its priority. The links lead to viewer.gtk, with 50 against 40, but
    // viewer.motif could take its place, so both packages are expected as providers.
    writeTextFile(root.paths().resolve("/var/lib/dpkg/alternatives/viewer"),
                  placed("auto\n@/usr/bin/viewer\n\n@/usr/bin/viewer.gtk\n50\n@/usr/bin/viewer.motif\n40\n\n"));
    fs::create_symlink(root.paths().resolve("/usr/bin/editor.basic"), root.paths().resolve("/usr/bin/editor"));
    // The link is relative to /usr/bin, so it leads to /usr/share/jtool/jtool.sh below the same
    // root without naming the root.
    fs::create_symlink("../share/jtool/jtool.sh", root.paths().resolve("/usr/bin/jtool"));
    // The wrappers' path has no "@", so it lies outside the fixture and no package here claims it.
    // The jar and jtool-runner belong to the package: the first is expected as a file of the
    // program, the second, found by its bare name, as a program. The java command is expected in
    // neither list.
    writeTextFile(root.paths().resolve("/usr/share/jtool/jtool.sh"),
                  placed("#!/bin/sh\n. /usr/lib/java-wrappers/java-wrappers.sh\nfind_jars @/usr/share/jtool/jtool.jar\n"
                         "[ -n \"$RUNNER\" ] && exec jtool-runner\nexec java -classpath @/usr/share/jtool/jtool.jar "
                         "org.example.JTool\n"),
                  0755);
    // Two cases share the client's entry file. They don't meet, as each case has its own root and
    // writes a single entry. A case whose name is missing here ends in the exception that at()
    // throws.
    const std::map<std::string, std::string> entries{{"Editor", "editor.desktop"}, {"EditorClient", "editor-client.desktop"},
                                                     {"ShellLine", "editor-client.desktop"}, {"ImageView", "imageview.desktop"},
                                                     {"Tool", "tool.desktop"},     {"Scripted", "scripted.desktop"},
                                                     {"PyEntry", "pyentry.desktop"}, {"JTool", "jtool.desktop"},
                                                     {"Mailer", "mailer.desktop"},   {"Viewer", "viewer.desktop"}};
    root.writeEntry(entries.at(c.name), desktopEntry("Type=Application\nName=" + std::string(c.name) +
                                                     "\nExec=" + placed(c.exec) + "\n"));
    root.sync();

    auto generated = desktop::readGeneratedBundleInfo(root.applications() / (std::string(c.name) + ".app"));
    ASSERT_TRUE(generated);
    // Each where it lies, a link itself left as it is.
    auto paths = [&](const std::vector<std::string>& files) {
        std::vector<fs::path> found;
        for (const auto& file : files) {
            // Only the folder is resolved, and the file name is put back as it was. Resolving the
            // whole path would turn @/usr/bin/editor into editor.basic, and the record of the link
            // beside its target could no longer be checked.
            const fs::path path = placed(file);
            found.push_back(fs::canonical(path.parent_path()) / path.filename());
        }
        return found;
    };
    // The lists are compared with their order: for the editor the resolved program comes first and
    // the link it is run through second.
    EXPECT_EQ(generated->programs, paths(c.programs));
    EXPECT_EQ(generated->packagePrograms, paths(c.packagePrograms));
    EXPECT_EQ(generated->programFiles, paths(c.programFiles));
    EXPECT_EQ(generated->programFolders, paths(c.programFolders));
    // The case tells just the name, so manager and version are left out of the comparison. No
    // value is expected when the program belongs to the entry's own package or cannot be told.
    EXPECT_EQ(generated->programPackage ? std::optional(generated->programPackage->name) : std::nullopt, c.programPackage);
    EXPECT_EQ(generated->productNames, c.productNames);
    EXPECT_EQ(generated->programProviders, c.programProviders);
}

// The values of a case follow the order of ProgramCase: name, Exec line, programs, the package's
// other programs, the program's package, product names, then the script's files, its folders and
// the providers. The last three may be left off. The function at the end names each test after its
// case, in place of a number.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryProgramRecord,
    ::testing::Values(
        // The program is a script too: it sees itself named by the link it is run through.
        ProgramCase{"Editor", "@/usr/bin/editor %F", {"@/usr/bin/editor.basic", "@/usr/bin/editor"}, {}, "editor",
                    {"Editor", "editor"}},
        // Started through a shell line whose every command runs it (Emacs' client entry): the
        // program and its package, never the shell's; a line that runs what cannot be told
        // names neither.
        ProgramCase{"EditorClient",
                    "sh -c \"if [ -n \\\\\"\\\\$*\\\\\" ]; then exec @/usr/bin/editor --client \\\\\"\\\\$@\\\\\"; "
                    "else exec @/usr/bin/editor --client --new; fi\" sh %F",
                    {"@/usr/bin/editor.basic", "@/usr/bin/editor"}, {}, "editor", {"Editor", "editor"}},
        ProgramCase{"ShellLine", "@/usr/bin/sh -c \"cd /tmp && ./run\"", {}, {"@/usr/bin/editor-helper"}, std::nullopt,
                    {"Editor", "editor"}},
        ProgramCase{"ImageView",
                    "@/usr/bin/imageview-6.q16 -nostdin %F",
                    {"@/usr/bin/imageview-6.q16"},
                    {"@/usr/bin/imageconvert-6.q16"},
                    std::nullopt,
                    {"ImageTools", "imagetools"}},
        // Behind a shell or an interpreter: the command or script, never the interpreter.
        ProgramCase{"Tool", "sh -c \"exec @/opt/tool/bin/tool --window\"", {"@/opt/tool/bin/tool"},
                    {"@/opt/tool/bin/tool-update"}, std::nullopt, {"tool"}, {}, {"@/opt/tool/bin"}},
        ProgramCase{"Scripted", "python3 @/usr/share/scripted/scripted.py %f", {"@/usr/share/scripted/scripted.py"}, {},
                    std::nullopt, {"scripted"}, {}, {"@/usr/share/scripted"}},
        ProgramCase{"PyEntry", "/usr/bin/python3", {}, {}, std::nullopt, {"pyentry"}},
        // Through its link: the script, the link, the program it runs by name; the jar it
        // gives the runtime; its folder, which no other package shares. Never the wrappers of
        // another package it reads.
        ProgramCase{"JTool", "@/usr/bin/jtool %U",
                    {"@/usr/share/jtool/jtool.sh", "@/usr/bin/jtool", "@/usr/bin/jtool-runner"}, {}, std::nullopt,
                    {"jtool"}, {"@/usr/share/jtool/jtool.jar"}, {"@/usr/share/jtool"}},
        // A wrapper script: the binary it execs by its variables is the program too, whatever
        // link leads to it; the helper it reads is a file of the program's.
        ProgramCase{"Mailer", "@/usr/bin/mailer %u", {"@/usr/bin/mailer", "@/usr/lib/mailer/mailer-bin"}, {}, std::nullopt,
                    {"mailer"}, {"@/usr/lib/mailer/mailer-helper.sh"}, {"@/usr/lib/mailer"}},
        // Through the alternatives: the program's package and every package that may provide it.
        ProgramCase{"Viewer", "@/usr/bin/viewer %F", {"@/usr/bin/viewer.gtk"}, {}, "viewer-gtk", {"viewer"}, {}, {},
                    {"viewer-gtk", "viewer-motif"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopApplicationSyncTest, ABundleOfTheOlderRecordIsWrittenAgain) {
    root.writeEntry("tool.desktop", desktopEntry("Type=Application\nName=Tool\nExec=/bin/true\n"));
    root.sync();
    const auto bundle = root.applications() / "Tool.app";
    auto info = infoOf(bundle);
    // get_if gives a pointer into info itself, so the change below alters the plist that is
    // written back. It is null if the plist's top value is no dictionary.
    auto* dictionary = std::get_if<plist::Dictionary>(&info.storage);
    ASSERT_TRUE(dictionary);
    // As an older sync wrote it: one list of programs, interpreter and package included.
    (*dictionary)[desktop::generatedBundleKey] =
        plist::Dictionary{{"DesktopFileID", "tool.desktop"}, {"DesktopEntryPath", "/usr/share/applications/tool.desktop"},
                          {"ContentHash", "00ff"}, {"Programs", plist::Array{"/usr/bin/dash", "/bin/true"}}};
    auto xml = plist::toXml(info);
    ASSERT_TRUE(xml);
    writeTextFile(bundle / "Contents/Info.plist", *xml);
    auto older = desktop::readGeneratedBundleInfo(bundle);
    ASSERT_TRUE(older);
    EXPECT_TRUE(older->programs.empty());
    // An older record does not tell the entry's program from its package's, so its list is read as
    // the package's programs and the entry's own stay empty. The shell, /usr/bin/dash, is dropped
    // from it.
    EXPECT_EQ(older->packagePrograms, (std::vector<fs::path>{"/bin/true"}));

    // The entry itself has not changed since the first sync; what the bundle has on record is
    // enough to have it written again. The count is an update because the bundle exists and still
    // names the same id.
    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{0, 1, 0, 0}));
    EXPECT_EQ(desktop::readGeneratedBundleInfo(bundle)->programs, (std::vector<fs::path>{fs::canonical("/bin/true")}));
}

TEST_F(DesktopApplicationSyncTest, WhatTheBundleStartsCarriesTheBundlesPath) {
    root.writeEntry("environment.desktop", desktopEntry("Type=Application\nName=Environment\nExec=/usr/bin/printenv\n"));
    root.sync();
    // The path is resolved because the variable is compared as text below. With a temporary folder
    // behind a link, the same bundle would otherwise have two spellings.
    const auto bundle = fs::canonical(root.applications() / "Environment.app");
    auto result = runCommand({(bundle / "Contents/MacOS" / infoOf(bundle).string("CFBundleExecutable").value_or("?")).string()});
    ASSERT_EQ(result.status, 0) << result.standardError;
    // printenv shows the environment the started program really got. The text looked for ends in a
    // newline, so a longer path that just begins with the bundle's would not match.
    EXPECT_NE(result.standardOutput.find(std::string(process::startedBundleVariable) + "=" + bundle.string() + "\n"),
              std::string::npos)
        << result.standardOutput;
    // And that it is what the start ran itself: its own pid.
    EXPECT_NE(result.standardOutput.find(std::string(process::startedProcessVariable) + "="), std::string::npos)
        << result.standardOutput;
}

TEST_F(DesktopApplicationSyncTest, WithoutItsRunnerTheSyncChangesNothing) {
    root.writeEntry("a.desktop", desktopEntry("Type=Application\nName=A\nExec=/bin/true\n"));
    root.sync();
    const auto before = TreeSnapshot::of(root.applications());
    // The tool is removed after a good first sync, and then one entry goes and another comes. A
    // sync that did its usual work would now remove A.app and make B.app, so either half of the
    // work would show in the comparison.
    fs::remove(SystemTools(root.paths()).programFor(tool::desktopRun));
    fs::remove(root.entries() / "a.desktop");
    root.writeEntry("b.desktop", desktopEntry("Type=Application\nName=B\nExec=/bin/true\n"));
    // run() gives a result that tests false on failure. It must find the tool missing before it
    // removes or writes a bundle, or the applications of the removed entries would be lost with
    // nothing to replace them.
    EXPECT_FALSE(helper::DesktopApplicationSync(root.syncOptions()).run());
    EXPECT_TRUE(TreeSnapshot::of(root.applications()).changesSince(before).empty());
}


// The same id may exist in /usr/local/share and in /usr/share, and the local file comes first. It
// decides even when it gives no bundle: a local file with Hidden=true does not let the system's
// entry through, it takes the application away.
TEST_F(DesktopApplicationSyncTest, TheFirstFileOfAnIdAlongTheDataFoldersDecides) {
    struct Case {
        const char* id;
        const char* local;  // the lines of /usr/local/share's entry of the id, after Name=Local
        const char* bundle;  // the bundle made of the id, none when none is
    } cases[] = {
        {"hidden.desktop", "Type=Application\nExec=/bin/true\nHidden=true\n", nullptr},
        {"nodisplay.desktop", "Type=Application\nExec=/bin/true\nNoDisplay=true\n", nullptr},
        {"noprogram.desktop", "Type=Application\nExec=/missing/program\n", nullptr},
        {"local.desktop", "Type=Application\nExec=/bin/true\n", "Local local.app"},
        {"system.desktop", nullptr, "System system.app"},
    };
    for (const auto& c : cases) {
        const std::string stem = std::string(c.id).substr(0, std::string(c.id).find('.'));
        // Each id gets a system entry that would make a good bundle by itself, for example "System
        // hidden.app". If the sync fell back to it after refusing the local one, that name would
        // turn up in the folder.
        root.writeEntry(c.id, desktopEntry("Type=Application\nName=System " + stem + "\nExec=/bin/true\n"));
        if (c.local)
            writeTextFile(root.paths().resolve("/usr/local/share/applications") / c.id,
                          desktopEntry("Name=Local " + stem + "\n" + c.local));
    }
    root.sync();
    std::set<std::string> bundles;
    for (const auto& item : fs::directory_iterator(root.applications())) bundles.insert(item.path().filename());
    std::set<std::string> expected;
    for (const auto& c : cases)
        if (c.bundle) expected.insert(c.bundle);
    // The whole content of the folder is compared, not one path per case, so a bundle nobody
    // expected fails the test as much as a missing one.
    EXPECT_EQ(bundles, expected);
}

TEST_F(DesktopApplicationSyncTest, TheExecLinesFieldCodesAreExpandedAndAnUnknownOneLeavesTheEntryOut) {
    const auto program = root.recordingProgram("opt/record");
    root.writeEntry("codes.desktop",
                    desktopEntry("Type=Application\nName=Codes\nName[de]=Kodes\nIcon=codes-icon\nExec=" +
                                 program.string() + " -caption %c %i --entry=%k %d %U\n"));
    root.writeEntry("unknown.desktop", desktopEntry("Type=Application\nName=Unknown\nExec=/bin/true --size=%s %U\n"));
    std::vector<std::string> log;
    auto options = root.syncOptions();
    // The line comes as a view, so its text is copied into a string that can still be read after
    // the sync has returned.
    options.log = [&](std::string_view line) { log.emplace_back(line); };
    ASSERT_TRUE(helper::DesktopApplicationSync(options).run());

    EXPECT_FALSE(fs::exists(root.applications() / "Unknown.app"));
    // The message is compared in full. It names the entry by its system path and the field code at
    // fault, which is what somebody needs to find out why an application is missing.
    EXPECT_NE(std::ranges::find(log, "/usr/share/applications/unknown.desktop: left out: its Exec line is invalid: the "
                                     "field code %s is not one of the format's"),
              log.end());
    const auto bundle = root.applications() / "Codes.app";
    auto executable = bundle / "Contents/MacOS" / infoOf(bundle).string("CFBundleExecutable").value_or("?");
    // %c is expanded when the bundle is started, not when it is made: the same bundle gives
    // "Kodes" under de_DE.UTF-8 and "Codes" under C.
    for (const char* language : {"de_DE.UTF-8", "C"}) {
        auto result = runCommand({executable.string(), "/tmp/a"}, {std::string("LC_ALL=") + language});
        ASSERT_EQ(result.status, 0) << result.standardError;
        // %i becomes two arguments, "--icon" and the icon's name; %k becomes the entry's system
        // path, also within a longer argument; %d, which the format has deprecated, leaves no
        // argument at all; %U takes the file given.
        EXPECT_EQ(readTextFile(program.string() + ".args"),
                  std::string("-caption\n") + (language[0] == 'd' ? "Kodes" : "Codes") +
                      "\n--icon\ncodes-icon\n--entry=/usr/share/applications/codes.desktop\n/tmp/a\n");
    }
}

TEST_F(DesktopApplicationSyncTest, ASingleFileCodeStartsOneInstancePerFile) {
    // The script names its output after itself and its first argument, so /x/first ends up in
    // "record-each.first". With one shared file the instances, which may run at the same time,
    // would write over each other.
    const auto program = paths().resolve("/opt/record-each");
    // Each instance leaves its argument in a file of its own.
    writeTextFile(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$0.$(basename \"$1\")\"\n", 0755);
    root.writeEntry("each.desktop", desktopEntry("Type=Application\nName=Each\nExec=" + program.string() + " %f\n"));
    root.sync();
    const auto bundle = root.applications() / "Each.app";
    auto executable = bundle / "Contents/MacOS" / infoOf(bundle).string("CFBundleExecutable").value_or("?");
    auto result = runCommand({executable.string(), "/x/first", "/x/second", "/x/third"});
    ASSERT_EQ(result.status, 0) << result.standardError;
    for (const char* name : {"first", "second", "third"}) {
        // The instances are waited for by their files, because the bundle's command having
        // returned does not tell that each of them has written its line.
        auto written = waitForFileText(program.string() + "." + name);
        EXPECT_EQ(written, std::string("/x/") + name + "\n") << name;
    }
}

TEST_F(DesktopApplicationSyncTest, ATerminalEntryIsLeftOutWhileNoTerminalEmulatorIsInstalled) {
    const auto programs = paths().resolve("/programs");
    fs::create_directories(programs);
    root.writeEntry("vim.desktop", desktopEntry("Type=Application\nName=Vim\nExec=/bin/true %F\nTerminal=true\n"));
    auto options = root.syncOptions();
    // The search for programs is limited to an empty folder, so a terminal emulator on the machine
    // that runs the test does not count. /bin/true is still found, as the entry names it by its
    // full path.
    options.programFolders = {programs};
    ASSERT_TRUE(helper::DesktopApplicationSync(options).run());
    EXPECT_FALSE(fs::exists(root.applications() / "Vim.app"));

    // A terminal emulator installed: the next sync offers the entry.
    writeTextFile(programs / "x-terminal-emulator", "#!/bin/sh\nexit 0\n", 0755);
    // The entry has not changed between the two syncs, only what is installed. An entry that was
    // left out must therefore be judged again at each sync.
    ASSERT_TRUE(helper::DesktopApplicationSync(options).run());
    EXPECT_TRUE(fs::exists(root.applications() / "Vim.app"));
}

TEST_F(DesktopApplicationSyncTest, TheDesktopsAnEntryIsShownInStayWithItsBundle) {
    root.writeEntry("kde.desktop", desktopEntry("Type=Application\nName=KDE Only\nExec=/bin/true\nOnlyShowIn=KDE;\n"));
    root.writeEntry("notgnome.desktop",
                    desktopEntry("Type=Application\nName=Not GNOME\nExec=/bin/true\nNotShowIn=GNOME;\n"));
    root.writeEntry("all.desktop", desktopEntry("Type=Application\nName=All\nExec=/bin/true\n"));
    // An entry for other desktops still becomes a bundle. OnlyShowIn and NotShowIn are applied
    // when somebody asks whether to show it, since one sync serves users with different desktops.
    root.sync();
    struct Case {
        const char* bundle;
        const char* desktops;
        bool shown;
    } cases[] = {
        {"KDE Only.app", "GNOME", false}, {"KDE Only.app", "KDE", true},  {"Not GNOME.app", "ubuntu:GNOME", false},
        {"Not GNOME.app", "XFCE", true},  {"All.app", "GNOME", true},    {"All.app", "", true},
    };
    // The second argument is the session's list of desktops, parted by colons. In "ubuntu:GNOME"
    // one match is enough for NotShowIn to apply. An empty list leaves an entry without conditions
    // shown.
    for (const auto& c : cases)
        EXPECT_EQ(desktop::isBundleShownInDesktops(root.applications() / c.bundle, c.desktops), c.shown)
            << c.bundle << " in " << c.desktops;
}

TEST_F(DesktopApplicationSyncTest, OnlyTheTraditionalChineseNameGivesNoSimplifiedChineseFolder) {
    root.writeEntry("tw.desktop", desktopEntry("Type=Application\nName=Plain\nName[zh_TW]=繁體\nExec=/bin/true\n"));
    root.sync();
    const auto resources = root.applications() / "Plain.app/Contents/Resources";
    EXPECT_TRUE(fs::exists(resources / "zh-Hant.lproj/InfoPlist.strings"));
    // The traditional name must not stand in for the simplified one. Neither this folder nor a
    // general "zh" may exist, as either would offer the traditional name to readers of simplified
    // Chinese, who should get the plain one.
    EXPECT_FALSE(fs::exists(resources / "zh-Hans.lproj"));
    EXPECT_FALSE(fs::exists(resources / "zh.lproj"));
}

TEST_F(DesktopApplicationSyncTest, IconsAreLookedUpThroughTheThemeItsParentsHicolorAndPixmaps) {
    const auto icons = paths().resolve("/usr/share/icons");
    // The theme under test has folders of several kinds: two fixed sizes, a second 48 folder with
    // another context, and a scalable one. It names Parent as its parent but not hicolor, so the
    // icons found there show that hicolor is searched without being named.
    writeTextFile(icons / "Fixture/index.theme",
                  "[Icon Theme]\nName=Fixture\nInherits=Parent\n"
                  "Directories=48x48/apps,128x128/apps,48x48/legacy,scalable/apps\n"
                  "[48x48/apps]\nSize=48\nType=Fixed\n[128x128/apps]\nSize=128\nType=Fixed\n"
                  "[48x48/legacy]\nSize=48\nContext=Legacy\nType=Fixed\n"
                  "[scalable/apps]\nSize=128\nMinSize=1\nMaxSize=512\nType=Scalable\n");
    writeTextFile(icons / "Parent/index.theme",
                  "[Icon Theme]\nName=Parent\nDirectories=64x64/apps\n[64x64/apps]\nSize=64\nType=Fixed\n");
    writeTextFile(icons / "hicolor/index.theme",
                  "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,scalable/apps\n[48x48/apps]\nSize=48\n"
                  "Type=Threshold\n[scalable/apps]\nSize=128\nMinSize=1\nMaxSize=256\nType=Scalable\n");
    auto picture = [&](const std::string& relative, int size, std::uint8_t red) {
        writeTextFile(icons / relative, pngPicture(size, red));
    };
    // The drawing is 16 wide and its red is 60. The bundle's picture is expected at 256, so it has
    // to be drawn at that size, not drawn small and kept.
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                            "<rect width=\"16\" height=\"16\" fill=\"rgb(60,40,90)\"/></svg>";
    picture("Fixture/48x48/legacy/in-legacy.png", 48, 10);
    picture("Fixture/48x48/apps/nearest.png", 48, 20);
    picture("Fixture/128x128/apps/nearest.png", 128, 21);
    // The same icon name in the parent and in hicolor, with different sizes and reds, so the
    // result tells which of the two was searched first.
    picture("Parent/64x64/apps/inherited.png", 64, 30);
    picture("hicolor/48x48/apps/inherited.png", 48, 31);
    picture("hicolor/48x48/apps/hicolor-only.png", 48, 40);
    writeTextFile(paths().resolve("/usr/share/pixmaps/pixmap-only.png"), pngPicture(32, 50));
    writeTextFile(icons / "Fixture/scalable/apps/scalable.svg", svg);
    // It has the signature of a PNG but no picture behind it. It lies in the 128 folder, which is
    // nearer to the wanted size and so is tried first; the sync then has to go on to the good file
    // of size 48.
    writeTextFile(icons / "Fixture/128x128/apps/damaged.png", "\x89PNG\r\n\x1a\nnot really");
    picture("Fixture/48x48/apps/damaged.png", 48, 70);
    picture("Fixture/48x48/apps/theme-first.png", 48, 80);
    writeTextFile(icons / "hicolor/scalable/apps/theme-first.svg", svg);
    const auto absolute = paths().resolve("/opt/app/icon.png");
    writeTextFile(absolute, pngPicture(24, 90));

    // A case is told by both size and red: the size shows which folder was chosen or whether the
    // drawing was scaled, and the red shows which file it was. For instance "nearest" must give
    // 128 and 21, where the smaller file would give 48 and 20.
    struct Case {
        std::string icon;
        int size;  // of the bundle's picture; 0: it has none
        std::uint8_t red;
    } cases[] = {
        {"in-legacy", 48, 10},       // every context of the theme
        {"nearest", 128, 21},        // the size nearest to the wanted one
        {"inherited", 64, 30},       // the theme's parent before hicolor
        {"hicolor-only", 48, 40},    //
        {"pixmap-only.png", 32, 50}, // then the pixmaps, an extension given or not
        {"scalable", 256, 60},       // rendered
        {"damaged", 48, 70},         // a file that does not decode is passed over
        {"theme-first", 48, 80},     // the theme before hicolor, whatever sizes hicolor has
        {absolute.string(), 24, 90}, //
        {"missing", 0, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        root.writeEntry("icon" + std::to_string(i) + ".desktop",
                        desktopEntry("Type=Application\nName=Icon " + std::to_string(i) +
                                     "\nExec=/bin/true\nIcon=" + cases[i].icon + "\n"));
    auto options = root.syncOptions();
    // The theme is set in the options, so the desktop settings of the machine that runs the test
    // play no part.
    options.iconTheme = "Fixture";
    ASSERT_TRUE(helper::DesktopApplicationSync(options).run());

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto bundle = root.applications() / ("Icon " + std::to_string(i) + ".app");
        const auto file = bundle / "Contents/Resources/AppIcon.png";
        if (c.size == 0) {
            EXPECT_FALSE(infoOf(bundle).string("CFBundleIconFile")) << c.icon;
            continue;
        }
        EXPECT_EQ(infoOf(bundle).string("CFBundleIconFile"), "AppIcon.png") << c.icon;
        const auto text = readTextFile(file);
        auto decoded = image::decodeImage(Bytes(text.begin(), text.end()));
        ASSERT_TRUE(decoded) << c.icon;
        EXPECT_EQ(decoded->width, c.size) << c.icon;
        // The offset of the middle pixel's red: rows before it times the width, plus the column,
        // times four bytes a pixel. For 48 by 48 that is (24 * 48 + 24) * 4 = 4704. The middle is
        // taken because a drawing's edges may be blended.
        const auto middle = (std::size_t(decoded->height / 2) * decoded->width + decoded->width / 2) * 4;
        // A difference of one is allowed, as a drawing's colour may be rounded when it is
        // rendered.
        EXPECT_NEAR(decoded->pixels[middle], c.red, 1) << c.icon;
    }
}

// The sync runs as root: what it copies into a bundle every user can read must have been
// readable by every user where it lay.
TEST_F(DesktopApplicationSyncTest, AFileOnlyRootMayReadIsNeverCopiedIntoABundle) {
    const auto& paths = root.paths();
    const auto secret = paths.resolve("/root-only/secret.png");
    // The size of 8 appears nowhere else in this test, and pngPicture gives the same bytes for the
    // same arguments, so the content can be searched for in the bundles below.
    writeTextFile(secret, pngPicture(8), 0600);
    writeTextFile(paths.resolve("/usr/share/icons/hicolor/index.theme"),
                  "[Icon Theme]\nDirectories=48x48/apps\n[48x48/apps]\nSize=48\n");
    const auto linked = paths.resolve("/usr/share/icons/hicolor/48x48/apps/linked.png");
    fs::create_directories(linked.parent_path());
    // The link lies in a folder everyone may read and carries no useful mode of its own. The
    // permissions that count are those of the file it leads to.
    fs::create_symlink(secret, linked);
    root.writeEntry("direct.desktop", desktopEntry("Type=Application\nName=Direct\nExec=/bin/true\nIcon=" +
                                                   secret.string() + "\n"));
    root.writeEntry("linked.desktop", desktopEntry("Type=Application\nName=Linked\nExec=/bin/true\nIcon=linked\n"));
    // The entry itself is copied into its bundle, so one that just root may read gives no bundle
    // at all, while an icon of that kind merely leaves the bundle without a picture.
    root.writeEntry("closed.desktop", desktopEntry("Type=Application\nName=Closed\nExec=/bin/true\n"), 0600);
    root.sync();

    for (const char* name : {"Direct.app", "Linked.app"}) {
        const auto bundle = root.applications() / name;
        ASSERT_TRUE(fs::exists(bundle)) << name;
        EXPECT_FALSE(infoOf(bundle).string("CFBundleIconFile")) << name;
        for (const auto& item : fs::recursive_directory_iterator(bundle)) {
            if (item.is_regular_file()) {
                // Every regular file is compared, not just AppIcon.png, so a copy under some other
                // name would be found as well.
                EXPECT_NE(readTextFile(item.path()), pngPicture(8)) << item.path();
            }
        }
    }
    EXPECT_FALSE(fs::exists(root.applications() / "Closed.app"));
}

// The daemon's syncs share what they decoded: an icon file is decoded again only once it
// changed, and a file that gave no picture is not tried again until then either.
TEST_F(DesktopApplicationSyncTest, AnIconIsDecodedAgainOnlyOnceItsFileChanged) {
    const auto icons = paths().resolve("/usr/share/icons/hicolor");
    writeTextFile(icons / "index.theme", "[Icon Theme]\nDirectories=48x48/apps\n[48x48/apps]\nSize=48\n");
    writeTextFile(icons / "48x48/apps/changing.png", pngPicture(48, 10));
    writeTextFile(icons / "48x48/apps/damaged.png", "\x89PNG\r\n\x1a\nnot really");
    root.writeEntry("changing.desktop", desktopEntry("Type=Application\nName=Changing\nExec=/bin/true\nIcon=changing\n"));
    root.writeEntry("damaged.desktop", desktopEntry("Type=Application\nName=Damaged\nExec=/bin/true\nIcon=damaged\n"));
    auto options = root.syncOptions();
    int refusals = 0;
    // The comparison adds 0 or 1, so this counts the log lines that refuse the damaged icon, and
    // with them how often it was really tried.
    options.log = [&](std::string_view line) { refusals += line.find("damaged.png: not taken as an icon") != line.npos; };
    // Reads the icon from the bundle, not from the theme, so it shows what the sync has published.
    // -1 can't be mistaken for a red value, which is 0 to 255.
    auto redOfIcon = [&] {
        const auto text = readTextFile(root.applications() / "Changing.app/Contents/Resources/AppIcon.png");
        auto decoded = image::decodeImage(Bytes(text.begin(), text.end()));
        return decoded ? int(decoded->pixels[0]) : -1;
    };
    // One object is used for all three runs, since what was decoded is kept with it between them.
    // A new object for each run would have nothing to remember, and the count of refusals would
    // rise each time.
    const helper::DesktopApplicationSync sync(options);

    ASSERT_TRUE(sync.run());
    EXPECT_EQ(redOfIcon(), 10);
    EXPECT_EQ(refusals, 1);
    ASSERT_TRUE(sync.run());
    // The second run found the damaged file unchanged and did not try it again, so no further line
    // was logged.
    EXPECT_EQ(refusals, 1);

    writeTextFile(icons / "48x48/apps/changing.png", pngPicture(48, 200));
    writeTextFile(icons / "48x48/apps/damaged.png", "\x89PNG\r\n\x1a\nstill not");
    auto report = sync.run();
    ASSERT_TRUE(report);
    // Both icon files have changed, but just one bundle counts as updated: the damaged icon gave
    // no picture before and gives none now, so its bundle stays the same.
    EXPECT_EQ(report->updated, 1);
    EXPECT_EQ(redOfIcon(), 200);
    EXPECT_EQ(refusals, 2);
}

// A picture the machine failed (its decoder killed or stopped, which counts as running out of
// time on the clock, or none could start) is tried again at the next sync; one the picture
// itself failed is not. The decoder takes the sync's icons one after another, in one child.
TEST_F(DesktopApplicationSyncTest, AnIconTheMachineFailedIsTriedAgainAtTheNextSync) {
    const auto icons = paths().resolve("/usr/share/icons/hicolor");
    writeTextFile(icons / "index.theme", "[Icon Theme]\nDirectories=48x48/apps\n[48x48/apps]\nSize=48\n");
    writeTextFile(icons / "48x48/apps/killed.png", pngPicture(48, 10));
    writeTextFile(icons / "48x48/apps/refused.png", pngPicture(48, 20));
    root.writeEntry("killed.desktop", desktopEntry("Type=Application\nName=Killed\nExec=/bin/true\nIcon=killed\n"));
    root.writeEntry("refused.desktop", desktopEntry("Type=Application\nName=Refused\nExec=/bin/true\nIcon=refused\n"));
    // Fails each picture once, as its kind of failure says, then decodes it in this process.
    struct FailingOnce final : image::PictureDecoding {
        // The counts live outside the decoder, because each sync makes a new one. A count kept in
        // the object would start at zero again and the second sync's try would fail like the
        // first. The map must outlive the decoders.
        std::map<std::uint8_t, int>* tries;
        explicit FailingOnce(std::map<std::uint8_t, int>& counted) : tries(&counted) {}
        Expected<image::RgbaImage> decode(const image::DecodeRequest& request) override {
            // The picture is decoded first even when the call is going to fail, because its red
            // value is how the decoder knows which icon it was given.
            auto picture = image::decodeImage(request.data);
            if (!picture) return unexpected(picture.error());
            const std::uint8_t red = picture->pixels[0];
            // The first try of each red fails, and the error code alone tells the two kinds apart:
            // ETIMEDOUT for red 10 is the machine's failure, 0 for red 20 the picture's. The
            // message is the same for both, so the sync can't go by the text.
            if ((*tries)[red]++ == 0)
                return failure("The image decoder was ended from outside (signal 9).", red == 10 ? ETIMEDOUT : 0);
            return picture;
        }
    };
    std::map<std::uint8_t, int> tries;
    int decoders = 0;
    auto options = root.syncOptions();
    // Called by the sync when it wants a decoder. The count shows that it asks for one per run and
    // not one per icon, as the first run has two icons to decode.
    options.pictureDecoding = [&]() -> std::unique_ptr<image::PictureDecoding> {
        ++decoders;
        return std::make_unique<FailingOnce>(tries);
    };
    const helper::DesktopApplicationSync sync(options);
    auto hasIcon = [&](const char* bundle) {
        return fs::exists(root.applications() / bundle / "Contents/Resources/AppIcon.png");
    };

    ASSERT_TRUE(sync.run());
    EXPECT_FALSE(hasIcon("Killed.app"));
    EXPECT_FALSE(hasIcon("Refused.app"));
    ASSERT_TRUE(sync.run());
    EXPECT_TRUE(hasIcon("Killed.app"));
    // A second try would have succeeded, since the decoder fails each picture just once. The
    // missing icon thus shows that the refused picture was not tried again.
    EXPECT_FALSE(hasIcon("Refused.app"));
    EXPECT_EQ(tries[10], 2);
    EXPECT_EQ(tries[20], 1);
    // Two runs, two decoders: the first took both icons, the second just the one the machine had
    // failed.
    EXPECT_EQ(decoders, 2);
}

// An access list that keeps the mode's bits for owner, group and others and denies one user
// everything: what `setfacl -m u:USER:---` leaves. None when the file system keeps no lists.
bool denyOneUser(const fs::path& item, uid_t user) {
    // The id for entries that name no user or group, such as those of the owner and the mask.
    constexpr std::uint32_t undefined = 0xffffffff;
    struct Entry {
        std::uint16_t tag, permissions;
        std::uint32_t id;
    };
    const mode_t mode = statusOf(item).mode;
    // The entries stand in the order of their tags, as the kernel requires. An entry for a named
    // user makes a mask necessary, and the mask is what the mode then shows as its group bits.
    // With the mask equal to those bits, 0644 still reads 0644, so the mode gives no hint of the
    // denial.
    const Entry entries[] = {
        {0x01, std::uint16_t((mode >> 6) & 7), undefined},  // owner
        {0x02, 0, std::uint32_t(user)},                     // the user denied
        {0x04, std::uint16_t((mode >> 3) & 7), undefined},  // group
        {0x10, std::uint16_t((mode >> 3) & 7), undefined},  // mask
        {0x20, std::uint16_t(mode & 7), undefined},         // others
    };
    // The attribute begins with its version as four bytes, the lowest first.
    std::string value(4, '\0');
    value[0] = 2;  // version
    for (const auto& entry : entries) {
        // The bytes are put in place one by one, lowest first, because the attribute is
        // little-endian on every machine. The tag 0x10 becomes 10 00. An entry takes eight bytes,
        // so the whole value is 4 + 5 * 8 = 44 bytes long.
        for (int i = 0; i < 2; ++i) value.push_back(char(entry.tag >> (8 * i)));
        for (int i = 0; i < 2; ++i) value.push_back(char(entry.permissions >> (8 * i)));
        for (int i = 0; i < 4; ++i) value.push_back(char(entry.id >> (8 * i)));
    }
    // With flags of 0 the list is set whether or not the file already has one. On failure errno is
    // left for the caller, who prints it.
    return ::setxattr(item.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// What the bundles copy every user must be able to read: a file or folder whose access list
// denies one user (its mode showing everyone may), or whose group may not, is passed over.
TEST_F(DesktopApplicationSyncTest, WhatAnAccessListOrTheGroupBitsHideIsNeverPublished) {
    const auto& paths = root.paths();
    const auto icons = paths.resolve("/usr/share/icons/hicolor");
    // Each case's icon in a folder of its own: a list on one folder hides no other case's icon.
    writeTextFile(icons / "index.theme", "[Icon Theme]\nDirectories=0,1,2,3,4\n[0]\nSize=48\n[1]\nSize=48\n"
                                         "[2]\nSize=48\n[3]\nSize=48\n[4]\nSize=48\n");
    // hide takes a right away from the icon or the entry and tells whether it could. In the case
    // of mode 0604 others may read but the group may not, and a member of the group is judged by
    // the group's bits, so not every user can read the file. The user id 4242 needs no account.
    struct Case {
        const char* name;
        std::function<bool(const fs::path& icon, const fs::path& entry)> hide;
        bool iconShown;
        bool entryShown;
    } cases[] = {
        {"nothing hidden", [](const fs::path&, const fs::path&) { return true; }, true, true},
        {"an icon of mode 0644 whose list denies a user",
         [](const fs::path& icon, const fs::path&) { return denyOneUser(icon, 4242); }, false, true},
        {"its folder of mode 0755 whose list denies a user",
         [](const fs::path& icon, const fs::path&) { return denyOneUser(icon.parent_path(), 4242); }, false, true},
        {"an icon of mode 0604",
         [](const fs::path& icon, const fs::path&) { return ::chmod(icon.c_str(), 0604) == 0; }, false, true},
        {"an entry of mode 0644 whose list denies a user",
         [](const fs::path&, const fs::path& entry) { return denyOneUser(entry, 4242); }, true, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto name = "hidden" + std::to_string(i);
        // Case 2, for example, has its icon at 2/hidden2.png, its entry in hidden2.desktop and its
        // bundle in hidden2.app.
        const auto icon = icons / std::to_string(i) / (name + ".png");
        writeTextFile(icon, pngPicture(48));
        const auto entry = root.writeEntry(name + ".desktop", desktopEntry("Type=Application\nName=" + name +
                                                                           "\nExec=/bin/true\nIcon=" + name + "\n"));
        // Skipping ends the whole test here, before the sync. errno is still that of the call
        // inside hide, as nothing runs in between that could change it.
        if (!cases[i].hide(icon, entry)) GTEST_SKIP() << "no access lists on this file system: " << std::strerror(errno);
    }
    root.sync();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto bundle = root.applications() / ("hidden" + std::to_string(i) + ".app");
        // The loop can go on to the icon only if the bundle is there or absent as expected. A
        // hidden entry leaves no bundle whose Info.plist could be read, so the icon is not looked
        // at in that case.
        ASSERT_EQ(fs::exists(bundle), c.entryShown);
        if (c.entryShown) {
            EXPECT_EQ(infoOf(bundle).string("CFBundleIconFile").has_value(), c.iconShown);
        }
    }
}

}  // namespace
}  // namespace velmar::testing
