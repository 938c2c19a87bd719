// What a clone's program opens for the user (a link, a file) runs in the user's own session:
// GLib's launches and `xdg-open` from inside a clone reach the user's programs with the user's
// home, runtime folder and bus, where the user's running browser takes the link. The clone's
// own entry stays the clone's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonesession/CloneDataFolders.h"
#include "platform/tools/clonesession/UserSession.h"
#include "tests/support/TestSupport.h"

namespace velmar::tools {
namespace {

namespace fsys = std::filesystem;
using velmar::testing::readTextFile;
using velmar::testing::runCommand;
using velmar::testing::TemporaryFolder;
using velmar::testing::writeTextFile;

constexpr char opener[] = VELMAR_USER_SESSION_TOOL;

struct OpenCase {
    const char* name;
    std::vector<std::string> command;    // run in the clone's environment
    std::vector<std::string> launched;   // what GLib adds for a desktop entry's launch
    bool inUsersSession;
    bool recordKept = true;
};

class UserSessionTest : public ::testing::TestWithParam<OpenCase> {
protected:
    void SetUp() override {
        for (const auto& folder : {userHome, userRuntime, userBin, temporaryRoot}) fsys::create_directories(folder);
        fsys::permissions(userRuntime, fsys::perms::owner_all);
        // The user's programs: each tells where it ran.
        const std::string tell = "#!/bin/sh\necho \"$0|$HOME|$XDG_RUNTIME_DIR|$DBUS_SESSION_BUS_ADDRESS|"
                                 "${GIO_LAUNCHED_DESKTOP_FILE_PID:+pid}|$GIO_LAUNCHED_DESKTOP_FILE|$*|$PPID|$(pwd)\" > " +
                                 told.string() + ".new && mv " + told.string() + ".new " + told.string() + "\n";
        writeTextFile(userBin / "xdg-open", tell, 0755);
        writeTextFile(userBin / "browser", tell, 0755);
        auto runtime = CloneRuntime::prepare("c0123", userRuntime, temporaryRoot, folder.path() / "temporary-record");
        ASSERT_TRUE(runtime) << runtime.error().message;
        clone = std::move(*runtime);
        UserSession session{"sample.desktop", user()};
        ASSERT_TRUE(prepareUserSessionOpener(clone, session, opener));
    }

    std::vector<std::string> user() const {
        return {"HOME=" + userHome.string(), "XDG_RUNTIME_DIR=" + userRuntime.string(),
                "PATH=" + userBin.string() + ":/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=unix:path=/user/bus"};
    }

    std::vector<std::string> cloneEnvironment(const std::vector<std::string>& added) const {
        auto environment = withVariables(user(), {"HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"},
                                         {"HOME=/clone/home", "XDG_RUNTIME_DIR=" + clone.runtime.string(),
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/clone/bus"});
        environment = withUserSessionOpener(std::move(environment), clone, opener);
        environment.insert(environment.end(), added.begin(), added.end());
        return environment;
    }

    // Runs `command` with exactly the clone's environment; what the program that ran told.
    std::string run(const std::vector<std::string>& command, const std::vector<std::string>& added) {
        std::vector<std::string> arguments{"/usr/bin/env", "-i"};
        for (const auto& variable : cloneEnvironment(added)) arguments.push_back(variable);
        arguments.insert(arguments.end(), command.begin(), command.end());
        auto result = runCommand(arguments);
        EXPECT_EQ(result.status, 0) << result.standardError;
        for (int wait = 0; wait < 200 && !fsys::exists(told); ++wait) ::usleep(20000);
        return fsys::exists(told) ? readTextFile(told) : "";
    }

    TemporaryFolder folder;
    fsys::path userHome = folder.path() / "home";
    fsys::path userRuntime = folder.path() / "run";
    fsys::path userBin = folder.path() / "home/bin";
    fsys::path temporaryRoot = folder.path() / "tmp";
    fsys::path told = folder.path() / "told";
    CloneRuntime clone;
};

// The process an orphan of this test is given to.
pid_t orphansParent() {
    int report[2];
    if (::pipe(report) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        if (::fork() == 0) {
            ::usleep(100000);
            pid_t parent = ::getppid();
            (void)!::write(report[1], &parent, sizeof parent);
            ::_exit(0);
        }
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    ::close(report[1]);
    pid_t parent = -1;
    (void)!::read(report[0], &parent, sizeof parent);
    ::close(report[0]);
    return parent;
}

// The session's opener, as the session's root side starts it outside the clone: as the user,
// in the user's environment, listening on the clone's socket, until its keeper (here a stand-in)
// ends.
class SessionOpener {
public:
    SessionOpener(const CloneRuntime& clone, const std::vector<std::string>& environment, const fsys::path& record) {
        keeper_ = ::fork();
        if (keeper_ == 0) {
            ::pause();
            ::_exit(0);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = clone.openerSocket().string();
        std::memcpy(address.sun_path, path.c_str(), path.size());
        int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listening, 4);
        int keeper = static_cast<int>(::syscall(SYS_pidfd_open, keeper_, 0));
        std::vector<std::string> argv{opener, "--serve", record.string()};
        auto env = environment;
        opener_ = ::fork();
        if (opener_ == 0) {
            const int listeningAbove = ::fcntl(listening, F_DUPFD, 10);
            const int keeperAbove = ::fcntl(keeper, F_DUPFD, 10);
            ::dup2(listeningAbove, 3);
            ::dup2(keeperAbove, 4);
            ::closefrom(5);
            std::vector<char*> arguments, entries;
            for (auto& word : argv) arguments.push_back(word.data());
            arguments.push_back(nullptr);
            for (auto& entry : env) entries.push_back(entry.data());
            entries.push_back(nullptr);
            ::execve(opener, arguments.data(), entries.data());
            ::_exit(127);
        }
        ::close(listening);
        ::close(keeper);
    }
    ~SessionOpener() {
        endKeeper();
        if (opener_ <= 0) return;
        ::kill(opener_, SIGKILL);
        ::waitpid(opener_, nullptr, 0);
    }
    void endKeeper() {
        if (keeper_ <= 0) return;
        ::kill(keeper_, SIGKILL);
        ::waitpid(keeper_, nullptr, 0);
        keeper_ = 0;
    }
    // Whether the opener ended (within a few seconds).
    bool ends() {
        for (int wait = 0; wait < 250; ++wait) {
            if (::waitpid(opener_, nullptr, WNOHANG) == opener_) {
                opener_ = 0;
                return true;
            }
            ::usleep(20000);
        }
        return false;
    }

private:
    pid_t keeper_ = 0;
    pid_t opener_ = 0;
};

// With the session's opener, what the clone opens runs outside the clone: in the user's
// environment, in the folder it was asked from, a child of no process of the clone's.
TEST_F(UserSessionTest, TheSessionsOpenerRunsItOutsideTheClone) {
    SessionOpener running(clone, user(), folder.path() / "own-entries");
    const auto said = run({"/bin/sh", "-c", "cd \"$0\" && exec xdg-open https://example.org/", userBin.string()}, {});
    EXPECT_NE(said.find("|" + userHome.string() + "|" + userRuntime.string() + "|unix:path=/user/bus|"), std::string::npos)
        << said;
    EXPECT_NE(said.find("|https://example.org/|"), std::string::npos) << said;
    EXPECT_TRUE(said.ends_with("|" + userBin.string() + "\n")) << said;
    // Its parent is what takes any orphan here (process 1, or the sandbox's reaper).
    const auto parent = said.substr(0, said.rfind('|'));
    EXPECT_EQ(parent.substr(parent.rfind('|') + 1), std::to_string(orphansParent()))
        << "the program descends from a process of the clone: " << said;
}

// When the clone's keeper ends, so does its opener, and the places made in the user's home for
// the clone's own entries go where they are still empty.
TEST_F(UserSessionTest, TheOpenerEndsWithTheKeeperAndSettlesTheHome) {
    const auto record = folder.path() / "Library/Application Support/Velmar/Clones/c0123/UserData/.velmar-own-entries";
    fsys::create_directories(userHome / ".sample");
    struct stat status {};
    ASSERT_EQ(::stat((userHome / ".sample").c_str(), &status), 0);
    writeTextFile(record, "placeholder " + std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " .sample\n");
    // The clone lies in the user's home, which the opener finds by it.
    const auto clonesHome = folder.path();
    fsys::create_directories(clonesHome / ".sample");
    ASSERT_EQ(::stat((clonesHome / ".sample").c_str(), &status), 0);
    writeTextFile(record, "placeholder " + std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " .sample\n");
    SessionOpener running(clone, user(), record);
    running.endKeeper();
    EXPECT_TRUE(running.ends());
    EXPECT_FALSE(fsys::exists(clonesHome / ".sample"));
    EXPECT_FALSE(fsys::exists(record));
}

TEST_P(UserSessionTest, RunsWhatTheCloneOpensWhereItBelongs) {
    const auto& opening = GetParam();
    auto command = opening.command;
    for (auto& word : command)
        if (word == "@browser") word = (userBin / "browser").string();
    auto added = opening.launched;
    if (!opening.recordKept) fsys::remove(clone.runtime / "user-session");
    const auto said = run(command, added);
    const std::string where = opening.inUsersSession
                                  ? userHome.string() + "|" + userRuntime.string() + "|unix:path=/user/bus"
                                  : "/clone/home|" + clone.runtime.string() + "|unix:path=/clone/bus";
    EXPECT_NE(said.find("|" + where + "|"), std::string::npos) << said;
    if (!opening.launched.empty()) {
        EXPECT_NE(said.find("|pid|" + opening.launched.front().substr(26)), std::string::npos) << said;
    }
    EXPECT_NE(said.find("|https://example.org/"), std::string::npos) << said;
}


INSTANTIATE_TEST_SUITE_P(
    Openings, UserSessionTest,
    ::testing::Values(
        // GLib runs a desktop entry's program through its launcher: the user's browser.
        OpenCase{"ALinkThroughGLib", {opener, "@browser", "https://example.org/"},
                 {"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/browser.desktop"}, true},
        // The clone's own program started from its own entry is the clone's.
        OpenCase{"TheClonesOwnEntry", {opener, "@browser", "https://example.org/"},
                 {"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/sample.desktop"}, false},
        // Qt, scripts and browsers run `xdg-open` from the PATH: the user's, in the user's session.
        OpenCase{"XdgOpenFromThePath", {"/bin/sh", "-c", "exec xdg-open \"$0\"", "https://example.org/"}, {}, true},
        // Without the clone's record, as GLib's own launcher would.
        OpenCase{"WithoutTheRecord", {opener, "@browser", "https://example.org/"},
                 {"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/browser.desktop"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's PATH may name the clone's folder first too (a terminal opened from the clone):
// the clone's `xdg-open` still reaches the user's, never itself.
TEST_F(UserSessionTest, TheClonesXdgOpenNeverRunsItself) {
    UserSession session{"sample.desktop", user()};
    session.environment = withVariables(session.environment, {"PATH"},
                                        {"PATH=" + clone.openerFolder().string() + ":" + userBin.string() + ":/usr/bin"});
    ASSERT_TRUE(prepareUserSessionOpener(clone, session, opener));
    const auto said = run({(clone.openerFolder() / "xdg-open").string(), "https://example.org/"}, {});
    EXPECT_EQ(said.substr(0, said.find('|')), (userBin / "xdg-open").string()) << said;
}

// A start from inside a clone records the user's session, not that clone's.
TEST_F(UserSessionTest, AStartFromInsideACloneRecordsTheUsersSession) {
    EXPECT_EQ(userSessionEnvironmentOf(cloneEnvironment({})), user());
}

// GLib itself: `gio open` in the clone, with the user's browser as the link's handler, runs
// the browser through the clone's launcher in the user's session.
TEST_F(UserSessionTest, GLibsOwnLaunchOfALinkRunsTheUsersBrowser) {
    const auto data = folder.path() / "share";
    writeTextFile(data / "applications/browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + (userBin / "browser").string() +
                      " %u\nMimeType=x-scheme-handler/https;\n");
    writeTextFile(folder.path() / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=browser.desktop\n");
    const auto said = run({"/usr/bin/gio", "open", "https://example.org/"},
                          {"XDG_DATA_DIRS=" + data.string(), "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                           "XDG_DATA_HOME=" + (folder.path() / "nothing").string()});
    EXPECT_NE(said.find("|" + userHome.string() + "|" + userRuntime.string() + "|unix:path=/user/bus|pid|"),
              std::string::npos)
        << said;
}

}  // namespace
}  // namespace velmar::tools
