// The session a clone's program runs in: its own home showing the user's, its own runtime and
// temporary folders, its data folders and the environment naming them. Built in a folder of
// the test's, as the clone's start builds them for the user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
                "PATH=/usr/bin:/bin", "JAVA_TOOL_OPTIONS=-Xmx512m"};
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

TEST_F(CloneSessionTest, TheClonesHomeShowsTheUsersButWhatTheProgramKeepsThere) {
    const auto session = prepare();
    const auto& clone = session.home.folder;
    EXPECT_EQ(clone, bundle.parent_path() / "UserData/Home");
    EXPECT_EQ(modeOf(clone), 0700u);
    // The user's own files and folders, and the dot-entries no program claims, are the user's.
    for (const char* entry : {"Documents", "notes.txt", ".ssh", ".bashrc"})
        EXPECT_EQ(linkTarget(clone / entry), home / entry) << entry;
    // What the program (and Java, which follows the clone's home) keeps in the home is the
    // clone's own: it starts without it.
    for (const char* entry : {".sample", ".samplerc", ".java"}) EXPECT_FALSE(fsys::exists(clone / entry)) << entry;
    // The XDG folders are the clone's; of ".local" only its data and state are.
    EXPECT_EQ(linkTarget(clone / ".config"), session.data.config);
    EXPECT_EQ(linkTarget(clone / ".cache"), session.data.cache);
    EXPECT_EQ(linkTarget(clone / ".local/share"), session.data.data);
    EXPECT_EQ(linkTarget(clone / ".local/state"), session.data.state);
    EXPECT_EQ(linkTarget(clone / ".local/bin"), home / ".local/bin");

    // The next start follows the user's home: a gone entry's link goes, a new one comes, and
    // what the clone made itself stays.
    fsys::remove(home / ".bashrc");
    writeTextFile(home / ".profile", "");
    writeTextFile(clone / ".sample-history", "the clone's own\n");
    fsys::create_directory(clone / ".sample");
    prepare();
    EXPECT_FALSE(fsys::is_symlink(clone / ".bashrc"));
    EXPECT_EQ(linkTarget(clone / ".profile"), home / ".profile");
    EXPECT_EQ(readTextFile(clone / ".sample-history"), "the clone's own\n");
    EXPECT_TRUE(fsys::is_directory(clone / ".sample") && !fsys::is_symlink(clone / ".sample"));
    EXPECT_EQ(readTextFile(home / ".samplerc"), "user's settings\n");
}

TEST_F(CloneSessionTest, AnEntryTheProgramNowKeepsIsNoLongerTheUsers) {
    // A start of an earlier build linked everything in.
    const auto clone = bundle.parent_path() / "UserData/Home";
    fsys::create_directories(clone);
    fsys::create_directory_symlink(home / ".sample", clone / ".sample");
    fsys::create_symlink(home / ".gone", clone / ".gone");
    fsys::create_symlink("/elsewhere", clone / "elsewhere");  // not the user's: left alone
    prepare();
    EXPECT_FALSE(fsys::exists(clone / ".sample"));
    EXPECT_FALSE(fsys::is_symlink(clone / ".gone"));
    EXPECT_EQ(linkTarget(clone / "elsewhere"), "/elsewhere");
}

TEST_F(CloneSessionTest, WhatTheCloneSavesAtTheTopOfItsHomeGoesToTheUsers) {
    auto session = prepare();
    const auto& clone = session.home.folder;
    writeTextFile(clone / "letter.txt", "written in the clone\n");
    fsys::create_directory(clone / "Projects");
    fsys::remove(clone / "notes.txt");
    writeTextFile(clone / "notes.txt", "the clone's notes\n");  // the user has one already
    writeTextFile(clone / ".sample-history", "");               // a dot-file stays the clone's
    session.home.returnCreatedEntries();
    EXPECT_EQ(readTextFile(home / "letter.txt"), "written in the clone\n");
    EXPECT_EQ(linkTarget(clone / "letter.txt"), home / "letter.txt");
    EXPECT_TRUE(fsys::is_directory(home / "Projects"));
    EXPECT_EQ(readTextFile(home / "notes.txt"), "the user's notes\n");
    EXPECT_EQ(readTextFile(clone / "notes.txt"), "the clone's notes\n");
    EXPECT_FALSE(fsys::exists(home / ".sample-history"));
}

TEST_F(CloneSessionTest, TheRuntimeFolderHoldsTheDesktopsSocketsAndNoOneElses) {
    const auto session = prepare();
    const auto& own = session.runtime.runtime;
    EXPECT_EQ(own, runtime / "velmar-clones/c0123456789abcdef");
    EXPECT_EQ(modeOf(runtime / "velmar-clones"), 0700u);
    EXPECT_EQ(modeOf(own), 0700u);
    for (const char* entry : {"pulse", "wayland-0", "at-spi"}) EXPECT_EQ(linkTarget(own / entry), runtime / entry);
    for (const char* entry : {"bus", "org.other.Program.sock"}) EXPECT_FALSE(fsys::exists(own / entry)) << entry;
    EXPECT_EQ(linkTarget(session.runtime.homeLink()), session.home.folder);

    EXPECT_EQ(session.runtime.temporary, temporaryRoot / ("velmar-" + std::to_string(::geteuid()) + "-c0123456789abcdef"));
    EXPECT_EQ(modeOf(session.runtime.temporary), 0700u);
}

TEST_F(CloneSessionTest, ATemporaryFolderNotTheUsersAloneIsNeverTaken) {
    const auto taken = temporaryRoot / ("velmar-" + std::to_string(::geteuid()) + "-c0123456789abcdef");
    fsys::create_directories(taken);
    fsys::permissions(taken, fsys::perms::all);  // anyone may put a socket there
    const auto session = prepare();
    EXPECT_EQ(session.runtime.temporary, session.runtime.runtime / "tmp");
    EXPECT_EQ(modeOf(session.runtime.temporary), 0700u);
}

TEST_F(CloneSessionTest, WithoutARuntimeFolderTheClonesLiesInTheTemporaryFolder) {
    runtime = folder.path() / "missing";
    const auto session = prepare();
    const auto name = "velmar-" + std::to_string(::geteuid()) + "-c0123456789abcdef";
    EXPECT_EQ(session.runtime.runtime, temporaryRoot / (name + "-run"));
    EXPECT_EQ(modeOf(session.runtime.runtime), 0700u);
    EXPECT_EQ(session.runtime.temporary, temporaryRoot / name);
}

TEST_F(CloneSessionTest, TheEnvironmentNamesTheClonesFoldersAndTheUsersFolders) {
    const auto session = prepare();
    const auto environment = session.environmentFrom(inherited());
    auto value = [&](std::string_view name) { return process::variableOf(environment, name).value_or(""); };
    EXPECT_EQ(value("HOME"), session.runtime.homeLink().string());
    EXPECT_EQ(value("HOME").find(' '), std::string::npos) << "a script would split HOME at a space";
    // The data folders by short paths through the home (a socket below them must fit), and by
    // their own place for whoever tells a clone's processes.
    EXPECT_EQ(value("XDG_CONFIG_HOME"), (session.runtime.homeLink() / ".config").string());
    EXPECT_EQ(fsys::canonical(value("XDG_CONFIG_HOME")), fsys::canonical(session.data.config));
    EXPECT_EQ(fsys::canonical(value("XDG_STATE_HOME")), fsys::canonical(session.data.state));
    EXPECT_EQ(value("VELMAR_CLONE_DATA"), session.data.userData.string());
    EXPECT_EQ(value("XDG_RUNTIME_DIR"), session.runtime.runtime.string());
    EXPECT_EQ(value("TMPDIR"), session.runtime.temporary.string());
    EXPECT_EQ(value("JAVA_TOOL_OPTIONS"), "-Xmx512m -Duser.home=" + session.runtime.homeLink().string());
    EXPECT_EQ(std::ranges::count_if(environment, [](const std::string& entry) { return entry.starts_with("HOME="); }), 1);

    // A save dialog in the clone shows the user's own folders.
    EXPECT_EQ(readTextFile(session.data.config / "user-dirs.dirs"),
              "XDG_DOCUMENTS_DIR=\"" + home.string() + "/Documents\"\nXDG_DESKTOP_DIR=\"" + home.string() +
                  "\"\nXDG_MUSIC_DIR=\"/srv/music\"\n");
    EXPECT_EQ(linkTarget(session.data.config / "gtk-3.0"), home / ".config/gtk-3.0");
    EXPECT_EQ(linkTarget(session.data.data / "fonts"), home / ".local/share/fonts");
    // A file the clone moves to the trash is in the user's.
    EXPECT_EQ(linkTarget(session.data.data / "Trash"), home / ".local/share/Trash");

    // A clone started from inside a clone gets the user's home, not the first clone's, and Java
    // one home.
    EXPECT_EQ(userHomeOf(environment, bundle), home);
    EXPECT_EQ(process::variableOf(session.environmentFrom(environment), "JAVA_TOOL_OPTIONS"),
              "-Xmx512m -Duser.home=" + session.runtime.homeLink().string());
}

}  // namespace
}  // namespace velmar::tools
