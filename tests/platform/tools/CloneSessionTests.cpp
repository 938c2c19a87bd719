// The session a clone's program runs in: the user's home with the program's own entries its
// own, its own runtime and temporary folders, its data folders and the environment naming them.
// Built in a folder of the test's, as the clone's start builds them for the user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/plist/PropertyList.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonesession/CloneSession.h"
#include "tests/support/TestSupport.h"

namespace velmar::tools {
namespace {

namespace fsys = std::filesystem;
using velmar::testing::readTextFile;
using velmar::testing::TemporaryFolder;
using velmar::testing::writeTextFile;

fsys::path linkTarget(const fsys::path& link) {
    std::error_code error;
    return fsys::read_symlink(link, error);
}

mode_t modeOf(const fsys::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A user's home and runtime folder, and a clone of a program made from a desktop entry.
class CloneSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fsys::create_directories(home / ".config/gtk-3.0");
        fsys::create_directories(home / ".local/bin");
        fsys::create_directories(home / ".local/share/fonts");
        fsys::create_directories(home / ".local/share/Trash/files");
        fsys::create_directories(home / "Documents");
        fsys::create_directories(home / ".ssh");
        fsys::create_directories(home / ".sample");  // the program's own, by its name
        fsys::create_directories(home / ".java/.userPrefs");  // Java's, whatever the program
        writeTextFile(home / ".samplerc", "user's settings\n");  // named by its program
        writeTextFile(home / ".bashrc", "alias x=y\n");
        writeTextFile(home / "notes.txt", "the user's notes\n");
        writeTextFile(home / ".config/user-dirs.dirs",
                      "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME\"\nXDG_MUSIC_DIR=\"/srv/music\"\n");
        fsys::create_directories(runtime);
        fsys::permissions(runtime, fsys::perms::owner_all);
        for (const char* entry : {"bus", "pulse", "wayland-0", "at-spi", "org.other.Program.sock"})
            writeTextFile(runtime / entry, "");
        fsys::create_directories(temporaryRoot);
        writeTextFile(programFolder / "sample", "#!/bin/sh\nexec sample-editor -u \"$HOME/.samplerc\"\n", 0755);

        const auto cloneFolder = home / "Library/Application Support/Velmar/Clones/c0123456789abcdef";
        bundle = cloneFolder / "Clone.app";
        desktop::GeneratedBundleInfo info{"sample.desktop", "/usr/share/applications/sample.desktop", "00", {}, {}};
        fsys::create_directories(bundle / "Contents/MacOS");
        ASSERT_TRUE(plist::writeXmlFileAtomically(
            bundle / "Contents/Info.plist",
            plist::Value(plist::Dictionary{{"CFBundleExecutable", "Run"},
                                           {"CFBundleIdentifier", "com.ostry.velma.clone.0123456789abcdef"},
                                           {desktop::generatedBundleKey, info.toPropertyList()}})));
        writeTextFile(bundle / desktop::generatedEntryFile,
                      "[Desktop Entry]\nType=Application\nName=Sample\nExec=" + (programFolder / "sample").string() + "\n");
    }

    std::vector<std::string> inherited() const {
        return {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(), "TMPDIR=" + temporaryRoot.string(),
                "PATH=/usr/bin:/bin", "JAVA_TOOL_OPTIONS=-Xmx512m", "SSH_AUTH_SOCK=/run/user/1000/keyring/ssh",
                "XMODIFIERS=@im=fcitx"};
    }

    CloneSession prepare() {
        auto session = CloneSession::prepare(bundle, inherited());
        EXPECT_TRUE(session) << (session ? "" : session.error().message);
        return std::move(*session);
    }

    TemporaryFolder folder;
    fsys::path home = folder.path() / "home";
    fsys::path runtime = folder.path() / "run";
    fsys::path temporaryRoot = folder.path() / "tmp";
    fsys::path programFolder = folder.path();
    fsys::path bundle;
};

// Only what the program keeps in the home itself is the clone's: its copies, made empty of their
// kind where the clone has none, are bound over the user's; an entry only the clone has gets an
// empty one made in the user's home to be bound over for the run, and the folder named after
// the program one as well where neither has it. The rest of the home is the user's.
TEST_F(CloneSessionTest, TheProgramsOwnEntriesAreTheClonesCopies) {
    const auto session = prepare();
    const auto store = session.store();
    EXPECT_EQ(store, bundle.parent_path() / "UserData/Home");
    fsys::remove(home / ".samplerc");
    writeTextFile(store / ".samplerc", "the clone's settings\n");  // only the clone has it
    fsys::remove_all(home / ".sample");                              // neither has the folder yet
    auto plan = session.prepareOwnEntries(bundle, "/usr/bin:/bin", "Sample");
    ASSERT_TRUE(plan) << plan.error().message;
    std::set<std::string> bound(plan->bound.begin(), plan->bound.end());
    EXPECT_EQ(bound, (std::set<std::string>{".sample", ".samplerc", ".java"}));
    EXPECT_TRUE(fsys::is_directory(store / ".java") && fsys::is_empty(store / ".java"));
    EXPECT_TRUE(fsys::is_directory(store / ".sample") && fsys::is_empty(store / ".sample"));
    EXPECT_EQ(readTextFile(store / ".samplerc"), "the clone's settings\n");
    // The places to bind over, empty and recorded for the session's end.
    EXPECT_TRUE(fsys::is_regular_file(home / ".samplerc") && fsys::is_empty(home / ".samplerc"));
    EXPECT_TRUE(fsys::is_directory(home / ".sample") && fsys::is_empty(home / ".sample"));
    EXPECT_EQ(plan->placeholders.size(), 2u);
    for (const char* entry : {"Documents", "notes.txt", ".ssh", ".bashrc"}) EXPECT_FALSE(bound.contains(entry)) << entry;

    // Once the session has ended: the places still empty go, one the user filled meanwhile stays.
    writeTextFile(home / ".sample/the user's", "");
    settleOwnEntries(session.ownEntriesRecord(), home);
    EXPECT_FALSE(fsys::exists(home / ".samplerc"));
    EXPECT_TRUE(fsys::exists(home / ".sample/the user's"));
    EXPECT_FALSE(fsys::exists(session.ownEntriesRecord()));
}

// A program that keeps the user's accounts finds its profiles in its XDG place when its folder
// is missing: nothing is made for it where neither side has one.
TEST_F(CloneSessionTest, AProgramKeepingAccountsGetsNoFolderNeitherSideHas) {
    writeTextFile(bundle / desktop::generatedEntryFile, "[Desktop Entry]\nType=Application\nName=Sample\nCategories=Network;Email;\nExec=" +
                                                            (programFolder / "sample").string() + "\n");
    fsys::remove_all(home / ".sample");
    const auto session = prepare();
    auto plan = session.prepareOwnEntries(bundle, "/usr/bin:/bin", "Sample");
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_FALSE(fsys::exists(home / ".sample"));
    EXPECT_FALSE(fsys::exists(session.store() / ".sample"));
}

TEST_F(CloneSessionTest, TheTrashIsTheUsersAndWhatAnOwnTrashHeldGoesThere) {
    fsys::remove_all(home / ".local/share/Trash");
    // A trash of the clone's own from before, with one name the user's trash will hold too.
    const auto data = bundle.parent_path() / "UserData/.local/share";
    writeTextFile(data / "Trash/files/report.txt", "the clone's\n");
    writeTextFile(data / "Trash/info/report.txt.trashinfo", "[Trash Info]\n");
    writeTextFile(home / ".local/share/Trash/files/report.txt", "the user's\n");
    const auto session = prepare();
    EXPECT_EQ(linkTarget(session.data.data / "Trash"), home / ".local/share/Trash");
    EXPECT_EQ(modeOf(home / ".local/share/Trash/info"), 0700u);
    EXPECT_EQ(readTextFile(home / ".local/share/Trash/files/report.txt"), "the user's\n");
    EXPECT_EQ(readTextFile(home / ".local/share/Trash/files/report.txt.2"), "the clone's\n");
    EXPECT_TRUE(fsys::exists(home / ".local/share/Trash/info/report.txt.2.trashinfo"));
}

TEST_F(CloneSessionTest, TheRuntimeFolderHoldsTheDesktopsSocketsAndNoOneElses) {
    const auto session = prepare();
    const auto& own = session.runtime.runtime;
    EXPECT_EQ(own, runtime / "velmar-clones/c0123456789abcdef");
    EXPECT_EQ(modeOf(runtime / "velmar-clones"), 0700u);
    EXPECT_EQ(modeOf(own), 0700u);
    for (const char* entry : {"pulse", "wayland-0", "at-spi"}) EXPECT_EQ(linkTarget(own / entry), runtime / entry);
    for (const char* entry : {"bus", "org.other.Program.sock"}) EXPECT_FALSE(fsys::exists(own / entry)) << entry;
    EXPECT_EQ(linkTarget(session.runtime.dataLink()), session.data.userData);

    EXPECT_EQ(session.runtime.temporary, temporaryRoot / ("velmar-" + std::to_string(::geteuid()) + "-c0123456789abcdef"));
    EXPECT_EQ(modeOf(session.runtime.temporary), 0700u);
}

// Anyone may take a name in the temporary folder first (a folder or a link of another user's):
// the start goes on in a folder of the user's alone.
struct TakenName {
    const char* name;
    bool withRuntime;
    bool asLink;
};

class ATakenTemporaryName : public CloneSessionTest, public ::testing::WithParamInterface<TakenName> {};

TEST_P(ATakenTemporaryName, NeverStopsAStart) {
    if (!GetParam().withRuntime) runtime = folder.path() / "missing";
    const auto taken = temporaryRoot / ("velmar-" + std::to_string(::geteuid()) + "-c0123456789abcdef");
    if (GetParam().asLink) {
        fsys::create_directory_symlink(folder.path(), taken);
    } else {
        fsys::create_directories(taken);
        fsys::permissions(taken, fsys::perms::all);  // anyone may put a socket there
    }
    const auto session = prepare();
    EXPECT_NE(session.runtime.temporary, taken);
    EXPECT_NE(session.runtime.runtime.parent_path(), taken);
    EXPECT_EQ(modeOf(session.runtime.temporary), 0700u);
    EXPECT_EQ(modeOf(session.runtime.runtime), 0700u);
    EXPECT_FALSE(fsys::is_symlink(session.runtime.temporary));
    // A later start finds the same folders, where its programs' sockets are.
    const auto again = prepare();
    EXPECT_EQ(again.runtime.temporary, session.runtime.temporary);
    EXPECT_EQ(again.runtime.runtime, session.runtime.runtime);
    // Deleting the clone removes them, and never what was taken.
    removeCloneRuntime(CloneRuntime::foldersOf("c0123456789abcdef", GetParam().withRuntime ? std::optional(runtime) : std::nullopt,
                                               temporaryRoot, bundle.parent_path() / "UserData/.velmar-temporary-folder"));
    EXPECT_FALSE(fsys::exists(session.runtime.temporary));
    EXPECT_FALSE(fsys::exists(session.runtime.runtime));
    EXPECT_TRUE(fsys::exists(fsys::symlink_status(taken)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ATakenTemporaryName,
                         ::testing::Values(TakenName{"AFolderOthersMayWrite", true, false},
                                           TakenName{"ALinkWithoutARuntimeFolder", false, true},
                                           TakenName{"AFolderWithoutARuntimeFolder", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where someone else could rename the clone's folders away (a folder on the way that others may
// write and that is not sticky), they are made elsewhere, in a folder of the user's alone; a
// sticky folder others may write keeps each one's own in place.
struct FoldersParent {
    const char* name;
    const char* changed;  // "tmp", "run" or "open", the folder above "open/tmp"
    fsys::perms mode;
    bool runtimeInUsers;  // else in the temporary folder's, as without a runtime folder
    bool temporaryNamed;  // else below the runtime folder
};

class AFolderOthersMayWrite : public CloneSessionTest, public ::testing::WithParamInterface<FoldersParent> {};

TEST_P(AFolderOthersMayWrite, HoldsNoFolderOfTheClonesUnlessItIsSticky) {
    if (std::string(GetParam().changed) == "open") {
        temporaryRoot = folder.path() / "open/tmp";
        fsys::create_directories(temporaryRoot);
    }
    fsys::permissions(folder.path() / GetParam().changed, GetParam().mode);
    const auto session = prepare();
    const auto named = temporaryRoot / ("velmar-" + std::to_string(::geteuid()) + "-c0123456789abcdef");
    EXPECT_EQ(session.runtime.runtime,
              GetParam().runtimeInUsers ? runtime / "velmar-clones/c0123456789abcdef" : named / "run");
    EXPECT_EQ(session.runtime.temporary, GetParam().temporaryNamed ? named : session.runtime.runtime / "tmp");
    EXPECT_EQ(modeOf(session.runtime.temporary), 0700u);
    EXPECT_EQ(modeOf(session.runtime.runtime), 0700u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AFolderOthersMayWrite,
    ::testing::Values(FoldersParent{"TheTemporaryFolder", "tmp", fsys::perms::all, true, false},
                      FoldersParent{"AFolderAboveTheTemporaryFolder", "open", fsys::perms::all, true, false},
                      FoldersParent{"TheStickyTemporaryFolder", "tmp", fsys::perms::all | fsys::perms::sticky_bit,
                                    true, true},
                      FoldersParent{"TheRuntimeFolder", "run", fsys::perms::all, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloneSessionTest, WithoutARuntimeFolderTheClonesLiesInItsTemporaryFolder) {
    runtime = folder.path() / "missing";
    const auto session = prepare();
    const auto name = "velmar-" + std::to_string(::geteuid()) + "-c0123456789abcdef";
    EXPECT_EQ(session.runtime.temporary, temporaryRoot / name);
    EXPECT_EQ(session.runtime.runtime, temporaryRoot / name / "run");
    EXPECT_EQ(modeOf(session.runtime.runtime), 0700u);
}

TEST_F(CloneSessionTest, TheEnvironmentIsTheUsersButForTheClonesFolders) {
    const auto session = prepare();
    const auto environment = session.environmentFrom(inherited());
    auto value = [&](std::string_view name) { return process::variableOf(environment, name).value_or(""); };
    EXPECT_EQ(value("HOME"), home.string());
    // The data folders by short paths (a socket below them must fit, and no space for a script
    // to split), and by their own place for whoever tells a clone's processes.
    EXPECT_EQ(value("XDG_CONFIG_HOME"), (session.runtime.dataLink() / ".config").string());
    EXPECT_EQ(value("XDG_CONFIG_HOME").find(' '), std::string::npos);
    EXPECT_EQ(fsys::canonical(value("XDG_CONFIG_HOME")), fsys::canonical(session.data.config));
    EXPECT_EQ(fsys::canonical(value("XDG_STATE_HOME")), fsys::canonical(session.data.state));
    EXPECT_EQ(value("VELMAR_CLONE_DATA"), session.data.userData.string());
    EXPECT_EQ(value("XDG_RUNTIME_DIR"), session.runtime.runtime.string());
    EXPECT_EQ(value("TMPDIR"), session.runtime.temporary.string());
    // Everything else as the desktop gave it.
    EXPECT_EQ(value("JAVA_TOOL_OPTIONS"), "-Xmx512m");
    EXPECT_EQ(value("SSH_AUTH_SOCK"), "/run/user/1000/keyring/ssh");
    EXPECT_EQ(value("XMODIFIERS"), "@im=fcitx");
    EXPECT_EQ(std::ranges::count_if(environment, [](const std::string& entry) { return entry.starts_with("HOME="); }), 1);

    // A save dialog in the clone shows the user's own folders.
    EXPECT_EQ(readTextFile(session.data.config / "user-dirs.dirs"),
              "XDG_DOCUMENTS_DIR=\"" + home.string() + "/Documents\"\nXDG_DESKTOP_DIR=\"" + home.string() +
                  "\"\nXDG_MUSIC_DIR=\"/srv/music\"\n");
    EXPECT_EQ(linkTarget(session.data.config / "gtk-3.0"), home / ".config/gtk-3.0");
    EXPECT_EQ(linkTarget(session.data.data / "fonts"), home / ".local/share/fonts");

    // A clone started from inside a clone is in the user's home too, with the user's folders.
    EXPECT_EQ(userHomeOf(environment, bundle), home);
    EXPECT_EQ(process::variableOf(session.environmentFrom(environment), "XDG_RUNTIME_DIR"), session.runtime.runtime.string());
}

}  // namespace
}  // namespace velmar::tools
