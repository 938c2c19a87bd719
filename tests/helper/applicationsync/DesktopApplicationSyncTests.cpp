// The system's desktop entries as bundles in "/Applications", below a temporary root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/plist/StringsFile.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/applicationsync/SyncTestSupport.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;

std::string pngOfSize(int size) {
    // Not a real picture: the sync copies bytes, and each size has its own.
    return "\x89PNG\r\n\x1a\n" + std::to_string(size);
}

struct StatusFacts {
    uid_t uid;
    mode_t mode;
};

StatusFacts statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_uid, status.st_mode};
}

class DesktopApplicationSyncTest : public ::testing::Test {
protected:
    DesktopRoot root;
};

TEST_F(DesktopApplicationSyncTest, AnEntryBecomesABundleWithItsNamesIconVersionAndProgram) {
    const auto& paths = root.paths();
    root.writeEntry("chromium.desktop", desktopEntry("Type=Application\nName=Chromium\nName[zh_CN]=Chromium 浏览器\n"
                                                     "Name[zh_TW]=Chromium 瀏覽器\nName[pt_BR]=Navegador\n"
                                                     "Exec=/bin/true %U\nIcon=chromium\n"));
    for (int size : {48, 256, 64})
        writeTextFile(paths.resolve("/usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                    "/apps/chromium.png"),
                      pngOfSize(size));
    writeTextFile(paths.resolve("/usr/share/icons/hicolor/scalable/apps/chromium.svg"), "<svg/>");
    const auto packaged = paths.resolve("/usr/lib/chromium/chromium");
    writeTextFile(packaged, "binary", 0755);
    // The database lists the machine's files, here the root's copy of the program.
    writeTextFile(paths.resolve("/var/lib/dpkg/info/chromium:amd64.list"),
                  "/.\n/usr\n" + packaged.parent_path().string() + "\n" + packaged.string() +
                      "\n/usr/share/applications/chromium.desktop\n");
    writeTextFile(paths.resolve("/var/lib/dpkg/status"),
                  "Package: chromium-common\nVersion: 1.0\n\nPackage: chromium\nStatus: install ok installed\n"
                  "Version: 120.0.6099.224-1~deb12u1\n\n");

    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{1, 0, 0, 0}));

    const auto bundle = root.applications() / "Chromium.app";
    auto info = infoOf(bundle);
    EXPECT_EQ(info.string("CFBundleIdentifier"), "org.chromium.chromium");
    EXPECT_EQ(info.string("CFBundleName"), "Chromium");
    EXPECT_EQ(info.string("CFBundleDisplayName"), "Chromium");
    EXPECT_EQ(info.string("CFBundleShortVersionString"), "120.0.6099.224-1~deb12u1");
    EXPECT_EQ(info.string("CFBundleIconFile"), "AppIcon.png");
    EXPECT_EQ(readTextFile(bundle / "Contents/Resources/AppIcon.png"), pngOfSize(256));
    auto executable = bundle / "Contents/MacOS" / info.string("CFBundleExecutable").value_or("?");
    EXPECT_EQ(readTextFile(executable), readTextFile(SystemTools(paths).programFor(tool::desktopRun)));
    EXPECT_EQ(statusOf(executable).mode & 07777, 0755u);
    EXPECT_EQ(readTextFile(bundle / desktop::generatedEntryFile), readTextFile(root.entries() / "chromium.desktop"));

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
    EXPECT_EQ(generated->entryPath, "/usr/share/applications/chromium.desktop");
    EXPECT_EQ(generated->contentHash.size(), 64u);
    EXPECT_EQ(generated->package, (desktop::OwningPackage{"dpkg", "chromium", "120.0.6099.224-1~deb12u1"}));
    EXPECT_EQ(generated->programs, (std::vector<fs::path>{fs::canonical("/bin/true"), fs::canonical(packaged)}));

    // Root's, and nobody else may change any of it.
    for (const auto& item : fs::recursive_directory_iterator(bundle)) {
        auto facts = statusOf(item.path());
        EXPECT_EQ(facts.uid, 0u) << item.path();
        EXPECT_EQ(facts.mode & 022, 0u) << item.path();
    }
}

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
    auto user = testUser();
    ASSERT_TRUE(user) << missingTestUser;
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
    root.sync();
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(root.applications() / (std::string(c.name) + ".app")), c.becomesBundle) << c.file;
}

TEST_F(DesktopApplicationSyncTest, BundlesFollowTheirEntriesAndNoOtherBundleIsEverTouched) {
    // Bundles made by hand, one under the name the entry would take.
    writeTextFile(root.applications() / "Chromium.app/Contents/Info.plist", "<plist><dict/></plist>");
    writeTextFile(root.applications() / "Other.app/Contents/MacOS/other", "#!/bin/sh\n", 0755);
    const auto handMade = TreeSnapshot::of(root.applications() / "Chromium.app");
    const auto other = TreeSnapshot::of(root.applications() / "Other.app");

    const auto entry = root.writeEntry("chromium.desktop", desktopEntry("Type=Application\nName=Chromium\nExec=/bin/true\n"));
    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{1, 0, 0, 0}));
    const auto generated = root.applications() / "Chromium (chromium).app";
    ASSERT_TRUE(desktop::readGeneratedBundleInfo(generated));

    // Nothing changed: nothing is written again.
    struct stat before {};
    ASSERT_EQ(::stat((generated / "Contents/Info.plist").c_str(), &before), 0);
    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{0, 0, 0, 1}));
    struct stat after {};
    ASSERT_EQ(::stat((generated / "Contents/Info.plist").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A new name: the bundle takes it, and its old name goes.
    writeTextFile(entry, desktopEntry("Type=Application\nName=Chromium Web\nExec=/bin/true\n"));
    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{0, 1, 0, 0}));
    EXPECT_FALSE(fs::exists(generated));
    EXPECT_EQ(infoOf(root.applications() / "Chromium Web.app").string("CFBundleName"), "Chromium Web");

    // The entry gone: its bundle goes, and only it.
    fs::remove(entry);
    EXPECT_EQ(root.sync(), (helper::ApplicationSyncReport{0, 0, 1, 0}));
    EXPECT_FALSE(fs::exists(root.applications() / "Chromium Web.app"));
    EXPECT_TRUE(TreeSnapshot::of(root.applications() / "Chromium.app").changesSince(handMade).empty());
    EXPECT_TRUE(TreeSnapshot::of(root.applications() / "Other.app").changesSince(other).empty());
    // No staging folder stays behind.
    for (const auto& item : fs::directory_iterator(root.applications()))
        EXPECT_FALSE(item.path().filename().string().starts_with(".")) << item.path();
}

TEST_F(DesktopApplicationSyncTest, AFlatpakExportLeadsToItsApplicationsEntryAndVersion) {
    const auto& paths = root.paths();
    const std::string application = "org.example.Notes";
    const auto active = paths.resolve("/var/lib/flatpak/app/" + application + "/current/active");
    writeTextFile(active / "export/share/applications" / (application + ".desktop"),
                  desktopEntry("Type=Application\nName=Notes\nExec=/bin/true run --command=notes " + application +
                               " @@u %U @@\n"));
    writeTextFile(active / "files/share/metainfo" / (application + ".metainfo.xml"),
                  "<component><releases><release version=\"2.1\" date=\"2024-01-01\"/>"
                  "<release version=\"2.0\"/></releases></component>");
    const auto exports = paths.resolve("/var/lib/flatpak/exports/share/applications");
    fs::create_directories(exports);
    fs::create_symlink("../../../app/" + application + "/current/active/export/share/applications/" + application +
                           ".desktop",
                       exports / (application + ".desktop"));

    root.sync();
    auto generated = desktop::readGeneratedBundleInfo(root.applications() / "Notes.app");
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->package, (desktop::OwningPackage{"flatpak", application, "2.1"}));
    // A sandboxed application is told by its sandbox, not by a program.
    EXPECT_TRUE(generated->programs.empty());
    EXPECT_EQ(infoOf(root.applications() / "Notes.app").string("CFBundleIdentifier"), application);
}

TEST_F(DesktopApplicationSyncTest, TheBundlesExecutableRunsExactlyTheEntrysArguments) {
    const auto program = root.recordingProgram("opt/My Tools/record");
    // Quotes, a space in the program's path and in an argument, escapes, a leading "-", %U.
    root.writeEntry("recorder.desktop",
                    desktopEntry("Type=Application\nName=Recorder\nExec=\"" + program.string() +
                                 "\" -first \"two words\" \"say \\\\\"hi\\\\\"\" %U --last %i\n"));
    root.sync();
    const auto bundle = root.applications() / "Recorder.app";
    auto executable = bundle / "Contents/MacOS" / infoOf(bundle).string("CFBundleExecutable").value_or("?");
    auto result = runCommand({executable.string(), "an address", "-x"});
    ASSERT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(readTextFile(program.string() + ".args"), "-first\ntwo words\nsay \"hi\"\nan address\n-x\n--last\n");
}

TEST_F(DesktopApplicationSyncTest, WithoutItsRunnerTheSyncChangesNothing) {
    root.writeEntry("a.desktop", desktopEntry("Type=Application\nName=A\nExec=/bin/true\n"));
    root.sync();
    const auto before = TreeSnapshot::of(root.applications());
    fs::remove(SystemTools(root.paths()).programFor(tool::desktopRun));
    fs::remove(root.entries() / "a.desktop");
    root.writeEntry("b.desktop", desktopEntry("Type=Application\nName=B\nExec=/bin/true\n"));
    EXPECT_FALSE(helper::DesktopApplicationSync(root.syncOptions()).run());
    EXPECT_TRUE(TreeSnapshot::of(root.applications()).changesSince(before).empty());
}

}  // namespace
}  // namespace velmar::testing
