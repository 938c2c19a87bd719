// What a clone's program opens for the user (a link, a file) runs in the user's own session:
// GLib's launches and `xdg-open` from inside a clone reach the user's programs with the user's
// home, runtime folder and bus, where the user's running browser takes the link. The clone's
// own entry stays the clone's.
#include <gtest/gtest.h>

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
                                 "${GIO_LAUNCHED_DESKTOP_FILE_PID:+pid}|$GIO_LAUNCHED_DESKTOP_FILE|$*\" > " +
                                 told.string() + "\n";
        writeTextFile(userBin / "xdg-open", tell, 0755);
        writeTextFile(userBin / "browser", tell, 0755);
        auto runtime = CloneRuntime::prepare("c0123", userRuntime, temporaryRoot);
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
