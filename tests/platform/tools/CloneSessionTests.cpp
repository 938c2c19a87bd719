// The session a clone's program runs in: the user's home with the program's own entries its
// own, its own runtime and temporary folders, its data folders and the environment naming them.
// Built in a folder of the test's, as the clone's start builds them for the user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/plist/PropertyList.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/fs/UniqueFd.h"
#include "platform/tools/clonesession/CloneOwnName.h"
#include "platform/tools/clonesession/CloneSession.h"
#include "platform/tools/clonesession/OwnEntriesPointing.h"
#include "platform/tools/clonesession/OwnEntryMounts.h"
#include "platform/tools/clonesession/SessionChannel.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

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

// Only what the program keeps in the home itself is the clone's: every name it keeps there, held
// by anyone or not, is pointed at the clone's store, and nothing is made for them, in the user's
// home nor in the store. The folders both hold are bound too. The rest of the home is the user's.
TEST_F(CloneSessionTest, TheProgramsOwnEntriesArePointedAtTheClonesStore) {
    const auto session = prepare();
    const auto store = session.store();
    EXPECT_EQ(store, bundle.parent_path() / "UserData/Home");
    fsys::remove(home / ".samplerc");                              // only the clone has it
    writeTextFile(store / ".samplerc", "the clone's settings\n");
    fsys::create_directories(store / ".sample/kept");              // both have the folder
    const auto homeBefore = velmar::testing::TreeSnapshot::of(home);
    auto plan = session.prepareOwnEntries(bundle, "/usr/bin:/bin", "Sample");
    ASSERT_TRUE(plan) << plan.error().message;
    std::set<std::string> pointed(plan->pointed.begin(), plan->pointed.end());
    for (const char* name : {".sample", ".samplerc", ".java"}) EXPECT_TRUE(pointed.contains(name)) << name;
    for (const char* entry : {"Documents", "notes.txt", ".ssh", ".bashrc", ".config", ".local"})
        EXPECT_FALSE(pointed.contains(entry)) << entry;
    // Only a folder both hold is bound: not Java's, which only the user has, nor a file.
    EXPECT_EQ(plan->bound, std::vector<std::string>{".sample"});
    for (const auto& change : velmar::testing::TreeSnapshot::of(home).changesSince(homeBefore))
        if (!change.path.starts_with("Library")) ADD_FAILURE() << change.path << ": " << change.description;
    EXPECT_FALSE(fsys::exists(store / ".java"));
    EXPECT_EQ(readTextFile(store / ".samplerc"), "the clone's settings\n");

    // What the clone's programs read: the home, the store, the names.
    const auto map = ownEntriesMapText(home, store, plan->pointed);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->starts_with(home.string() + "\n" + store.string() + "\n")) << *map;
    EXPECT_NE(map->find("\n.samplerc\n"), std::string::npos) << *map;
    EXPECT_FALSE(ownEntriesMapText(home / "a\nb", store, plan->pointed));
}

// Where the user keeps the program's folder as a dotfile manager's link to a folder of their
// own, the folder it leads to is bound over; a link to a folder that holds the store, never.
TEST_F(CloneSessionTest, AFolderOfTheUsersALinkLeadsToIsBoundOver) {
    const auto session = prepare();
    fsys::remove_all(home / ".sample");
    fsys::create_directories(home / "dotfiles/sample");
    fsys::create_directory_symlink("dotfiles/sample", home / ".sample");
    fsys::create_directories(session.store() / ".sample");
    auto plan = session.prepareOwnEntries(bundle, "/usr/bin:/bin", "Sample");
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->bound, std::vector<std::string>{".sample"});

    fsys::remove(home / ".sample");
    fsys::create_directory_symlink(".", home / ".sample");
    plan = session.prepareOwnEntries(bundle, "/usr/bin:/bin", "Sample");
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_TRUE(plan->bound.empty());
}

// A program with more own names than a start's request to root's side carries is refused, saying
// why, rather than started with some of them.
TEST(OwnEntriesRequestTest, OneTooLargeForAStartIsRefusedSayingWhy) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    ::close(ends[1]);  // a request that went out would fail at once, not wait for an answer
    SessionChannel channel{fs::UniqueFd(ends[0])};
    OwnEntriesRequest request;
    for (int i = 0; request.pointed.size() * 200 <= SessionChannel::largestMessage; ++i)
        request.pointed.push_back("." + std::string(240, 'n') + std::to_string(i));
    const auto refused = channel.bindOwnEntries(request);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("more entries of its own in the home (" + std::to_string(request.pointed.size()) + ")"),
              std::string::npos)
        << refused.error().message;

    // What the words of a request carry, and what no request is.
    const OwnEntriesRequest small{{".a", ".b"}, {".b"}};
    auto read = OwnEntriesRequest::of(small.words());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pointed, small.pointed);
    EXPECT_EQ(read->bound, small.bound);
    EXPECT_FALSE(OwnEntriesRequest::of({"3", ".a"}));
    EXPECT_FALSE(OwnEntriesRequest::of({"1", ".c", ".a"}));  // bound without being pointed
}

// Which names are the clone's: its own exactly, and what a save, a backup or a lock makes of one;
// a name that only begins with one, or differs in case, is the user's.
TEST(OwnNames, AreTheOwnNameAndWhatASaveABackupOrALockMakesOfIt) {
    const std::vector<std::string> own{".vimrc", ".emacs", ".viminfo"};
    for (const char* name : {".vimrc", ".vimrc~", ".vimrc.~12~", ".vimrc.tmp", ".vimrc.swp", ".vimrc.swo", ".vimrc.lock",
                             ".#.emacs", "#.emacs#", ".vimrc.Ab3xYz", ".vimrc.a1b2c3", ".viminfz.tmp"})
        EXPECT_TRUE(isCloneOwnName(name, own)) << name;
    for (const char* name : {".vimrc.local", ".VIMRC", ".vimrcs", ".vimrc.backup", ".vimrc.Backup", ".vimrc.201905", ".vimrc.BACKUP", ".vimrc.d", ".vimrc.old", "vimrc",
                             ".vimrc.swx", "#.emacs", ".#emacs", ".vimrc.tmp2", ".vimrc.~~"})
        EXPECT_FALSE(isCloneOwnName(name, own)) << name;
}

// An earlier build's start made empty places in the home to bind over; the next start removes
// those still empty, and leaves one the user filled meanwhile.
TEST_F(CloneSessionTest, AnEarlierBuildsEmptyPlacesGoAtTheNextStart) {
    const auto session = prepare();
    fsys::create_directories(home / ".samplekit");
    writeTextFile(home / ".sampledata", "");
    fsys::create_directories(home / ".samplefilled");
    struct stat kit {}, data {}, filled {};
    ::lstat((home / ".samplekit").c_str(), &kit);
    ::lstat((home / ".sampledata").c_str(), &data);
    ::lstat((home / ".samplefilled").c_str(), &filled);
    writeTextFile(home / ".samplefilled/the user's", "");
    writeTextFile(session.ownEntriesRecord(),
                  "placeholder " + std::to_string(kit.st_dev) + " " + std::to_string(kit.st_ino) + " .samplekit\n" +
                      "placeholder " + std::to_string(data.st_dev) + " " + std::to_string(data.st_ino) + " .sampledata\n" +
                      "placeholder " + std::to_string(filled.st_dev) + " " + std::to_string(filled.st_ino) +
                      " .samplefilled\n");
    ASSERT_TRUE(session.prepareOwnEntries(bundle, "/usr/bin:/bin", "Sample"));
    EXPECT_FALSE(fsys::exists(home / ".samplekit"));
    EXPECT_FALSE(fsys::exists(home / ".sampledata"));
    EXPECT_TRUE(fsys::exists(home / ".samplefilled/the user's"));
    EXPECT_FALSE(fsys::exists(session.ownEntriesRecord()));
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

// Root's side of one session's binds, in a mount namespace of a child of the test's: each name
// of the home is bound once, a start's one request is all there is, of at most as many names as
// a start asks; a dotfile manager's link has the folder it leads to bound over, and a link to a
// folder not the user's, or to one that holds the store, is never bound over.
class SessionBindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {".a", ".b", ".c", ".d", ".e", ".g", ".h"}) {
            fsys::create_directories(store / name);
            writeTextFile(store / name / "own", "the clone's\n");
        }
        for (const char* name : {".a", ".b", ".d", ".e"}) fsys::create_directories(home / name);
        fsys::create_directories(home / "dotfiles/c");
        fsys::create_directory_symlink("dotfiles/c", home / ".c");
        fsys::create_directories(home / "someone-elses");
        ASSERT_EQ(::chown((home / "someone-elses").c_str(), 4242, 4242), 0);
        fsys::create_directory_symlink("someone-elses", home / ".g");
        fsys::create_directory_symlink("..", home / ".h");
    }

    // The folders links lead to, as this process reaches them.
    static std::vector<LinkTarget> linkTargets(int homeFd, const std::vector<std::string>& names) {
        std::vector<LinkTarget> targets;
        for (const auto& name : names) {
            fs::UniqueFd target(::openat(homeFd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            const int error = target ? 0 : errno;
            targets.push_back({std::move(target), error});
        }
        return targets;
    }

    // What each step said ("ok", or its failure), one a line, as a child in a mount namespace of
    // its own ran them.
    std::vector<std::string> inOwnNamespace(const std::function<std::vector<std::string>(int, int)>& steps) {
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            if (!enterPrivateMountNamespace()) ::_exit(1);
            fs::UniqueFd homeFd(::open(home.c_str(), O_PATH | O_DIRECTORY));
            fs::UniqueFd storeFd(::open(store.c_str(), O_PATH | O_DIRECTORY));
            std::string text;
            for (const auto& line : steps(homeFd.get(), storeFd.get())) text += line + "\n";
            (void)!::write(report[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(report[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    static std::string said(const Status& status) { return status ? "ok" : status.error().message; }
    std::string seenAt(const char* name) const {
        auto text = readTextFile(home / name / "own");
        if (text.ends_with('\n')) text.pop_back();
        return text;
    }

    TemporaryFolder folder;
    fsys::path home = folder.path() / "home";
    fsys::path store = folder.path() / "store";
};

TEST_F(SessionBindsTest, EachNameIsBoundOnceAndNoMoreThanAStartAsks) {
    const auto lines = inOwnNamespace([&](int homeFd, int storeFd) {
        std::vector<std::string> out;
        auto bind = [&](SessionBinds&& binds, const std::vector<std::string>& names) {
            return said(binds.bind(storeFd, names, [&](const auto& linked) { return linkTargets(homeFd, linked); }));
        };
        SessionBinds session(homeFd, ::getuid());
        out.push_back(said(session.bind(storeFd, {".a"}, [&](const auto& linked) { return linkTargets(homeFd, linked); })));
        out.push_back(seenAt(".a"));
        out.push_back(said(session.bind(storeFd, {".b"}, {})));  // a second request
        out.push_back(bind(SessionBinds(homeFd, ::getuid()), {".a"}));  // bound over already
        out.push_back(bind(SessionBinds(homeFd, ::getuid()), {".b", ".b"}));
        std::vector<std::string> many;
        for (std::size_t i = 0; i <= SessionBinds::largestNameCount; ++i) many.push_back(".b" + std::to_string(i));
        out.push_back(bind(SessionBinds(homeFd, ::getuid()), many));
        out.push_back(bind(SessionBinds(homeFd, ::getuid()), {".d", ".g"}));
        out.push_back(seenAt(".d"));  // nothing stays bound where one entry fails
        out.push_back(bind(SessionBinds(homeFd, ::getuid()), {".d", ".h"}));
        out.push_back(bind(SessionBinds(homeFd, ::getuid()), {".c", ".e"}));
        out.push_back(seenAt("dotfiles/c"));
        out.push_back(seenAt(".e"));
        return out;
    });
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "ok");
    EXPECT_EQ(lines[1], "the clone's");
    EXPECT_EQ(lines[2], "the clone's own home entries are bound already");
    EXPECT_EQ(lines[3], "~/.a is bound over already");
    EXPECT_EQ(lines[4], "~/.b is named twice");
    EXPECT_EQ(lines[5], "more of the clone's own home entries than a start binds");
    EXPECT_EQ(lines[6], "~/.g is a link to someone-elses, not to a folder of the user's: a clone binds its own .g only over one");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "~/.h is a link to .., a folder that holds the clone's own: a clone binds its own .h only below it");
    EXPECT_EQ(lines[9], "ok");
    EXPECT_EQ(lines[10], "the clone's");
    EXPECT_EQ(lines[11], "the clone's");
    // Nothing of it is seen outside the namespace.
    EXPECT_FALSE(fsys::exists(home / ".a/own"));
    EXPECT_FALSE(fsys::exists(home / "dotfiles/c/own"));
}

}  // namespace
}  // namespace velmar::tools
