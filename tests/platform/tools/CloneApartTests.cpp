// Whatever way a program finds its running instance, an original and two clones of it started by
// `open` at once are three instances with three data sets: a server file in a dot-folder of the
// home, a socket in the runtime or temporary folder, a name on the session bus (a Qt program),
// and a launcher script that execs the program. A start that a way the clone's session does not
// cover hands to the running original is reported as such, never as a success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/plist/PropertyList.h"
#include "platform/process/StartReport.h"
#include "tests/platform/tools/CloneFixtures.h"
#include "tests/support/DesktopSession.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr char python[] = "/usr/bin/python3";

// The lines of an instance's log in a home, once `count` of them begin with `kind`.
std::vector<std::string> logOf(const fsys::path& home, const std::string& data, std::string_view kind,
                               std::size_t count = 1) {
    std::vector<std::string> lines;
    eventually([&] {
        lines.clear();
        std::ifstream file(home / data / "log");
        for (std::string line; std::getline(file, line);)
            if (line.starts_with(kind)) lines.push_back(line);
        return lines.size() >= count;
    });
    return lines;
}

pid_t startedProcess(const fsys::path& home, const std::string& data) {
    auto started = logOf(home, data, "started");
    return started.empty() ? 0 : std::stoi(started.front().substr(started.front().find("pid=") + 4));
}

struct Mechanism {
    const char* name;
    // The command that runs the program, "@" standing for the fixtures' folder.
    const char* command;
    const char* data;  // the dot-folder of the home the instance keeps its data in
};

// The fixture programs, root's and readable by everyone, and a launcher script of the program's
// name that execs it, as a distribution's /usr/bin/jedit does.
fsys::path installFixtures(const fsys::path& folder) {
    fsys::create_directories(folder / "bin");
    fsys::copy_file(fsys::path(VELMAR_CLONE_SESSION_FIXTURES) / "velmar-fixture", folder / "velmar-fixture");
    fsys::copy_file(VELMAR_QT_FIXTURE, folder / "velmar-qt-fixture");
    writeTextFile(folder / "bin/velmar-fixture",
                  "#!/bin/sh\n# Set things up, then exec the program.\nexport FIXTURE_LAUNCHED=1\n"
                  "exec /usr/bin/python3 " + (folder / "velmar-fixture").string() + " runtime-socket \"$@\"\n",
                  0755);
    for (const auto& entry : fsys::recursive_directory_iterator(folder)) ::chmod(entry.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    return folder;
}

std::vector<std::string> commandOf(const Mechanism& mechanism, const fsys::path& fixtures) {
    std::string command = mechanism.command;
    for (auto at = command.find('@'); at != std::string::npos; at = command.find('@', at))
        command.replace(at, 1, fixtures.string());
    std::vector<std::string> words;
    std::istringstream split(command);
    for (std::string word; split >> word;) words.push_back(word);
    return words;
}

class CloneApartTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto user = testUser();
        ASSERT_TRUE(user) << missingTestUser;
        session.emplace(root.path(), *user);
        fixtures = installFixtures(root.path() / "fixtures");
    }

    // The program run again beside a process, in its environment: its words go to the instance
    // that process finds.
    void tell(const std::vector<std::string>& command, pid_t process, const std::string& words) {
        auto full = command;
        full.push_back(words);
        auto told = session->runBeside(process, full, environmentOf(process));
        EXPECT_EQ(told.status, 0) << told.standardError;
    }

    TemporaryRoot root;
    std::optional<DesktopSession> session;
    fsys::path fixtures;
};

class EveryMechanism : public CloneApartTest, public ::testing::WithParamInterface<Mechanism> {};

TEST_P(EveryMechanism, TheOriginalAndTwoClonesAreThreeInstancesWithThreeDataSets) {
    const auto command = commandOf(GetParam(), fixtures);
    const std::string data = GetParam().data;
    session->start(command, session->environment(), root.path() / "original.log");
    const pid_t original = startedProcess(session->home(), data);
    ASSERT_GT(original, 0) << readTextFile(root.path() / "original.log");

    std::string entry = "Exec=";
    for (const auto& word : command) entry += word + " ";
    entry += "\n";
    const FixtureClone clones[] = {makeClone(*session, "0123456789abcdef", entry),
                                   makeClone(*session, "fedcba9876543210", entry)};
    std::vector<pid_t> instances{original};
    for (const auto& clone : clones) {
        auto opened = openClone(*session, clone);
        ASSERT_EQ(opened.status, 0) << opened.standardError;
        instances.push_back(startedProcess(clone.home(), data));
        ASSERT_GT(instances.back(), 0) << "the clone's program did not start its own instance";
    }
    EXPECT_EQ(std::set<pid_t>(instances.begin(), instances.end()).size(), 3u);
    for (pid_t instance : instances) EXPECT_EQ(::kill(instance, 0), 0) << "an instance ended";

    // Each instance hears only what is started in its own session, and keeps it in its own data.
    const fsys::path homes[] = {session->home(), clones[0].home(), clones[1].home()};
    const std::string words[] = {"original", "first-clone", "second-clone"};
    for (std::size_t i = 0; i < 3; ++i) tell(command, instances[i], words[i]);
    for (std::size_t i = 0; i < 3; ++i) {
        auto received = logOf(homes[i], data, "received");
        EXPECT_EQ(received, std::vector<std::string>{"received " + words[i]}) << homes[i];
        EXPECT_EQ(logOf(homes[i], data, "started").size(), 1u) << homes[i];
    }
    // The clones' data is theirs alone, in their own homes, not in the user's.
    for (const auto& clone : clones)
        EXPECT_FALSE(fsys::is_symlink(clone.home() / fsys::path(data).begin()->string())) << clone.home();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, EveryMechanism,
    ::testing::Values(Mechanism{"ServerFileInTheHome", "/usr/bin/python3 @/velmar-fixture home-server",
                                ".velmar-fixture/home-server"},
                      Mechanism{"SocketInTheRuntimeFolder", "/usr/bin/python3 @/velmar-fixture runtime-socket",
                                ".velmar-fixture/runtime-socket"},
                      Mechanism{"SocketInTheTemporaryFolder", "/usr/bin/python3 @/velmar-fixture temporary-socket",
                                ".velmar-fixture/temporary-socket"},
                      Mechanism{"LauncherScriptExecingTheProgram", "@/bin/velmar-fixture", ".velmar-fixture/runtime-socket"},
                      Mechanism{"QtProgramWithANameOnTheSessionBus", "@/velmar-qt-fixture", ".velmar-qt-fixture"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second start of a running clone from inside it (its program opening a file with itself)
// goes to the clone's own instance: through the keeper, it runs on the clone's bus, where the
// first instance holds its name. The user's Open from outside brings the running clone forward
// and starts nothing.
TEST_F(CloneApartTest, ASecondStartOfARunningCloneGoesToItsOwnInstance) {
    const auto program = fixtures / "velmar-qt-fixture";
    const auto clone = makeClone(*session, "00112233445566aa", "Exec=" + program.string() + " %U\n");
    auto opened = openClone(*session, clone);
    ASSERT_EQ(opened.status, 0) << opened.standardError;
    const pid_t instance = startedProcess(clone.home(), ".velmar-qt-fixture");
    ASSERT_GT(instance, 0);
    auto again = openClone(*session, clone, {"again"}, {"VELMAR_CLONE_DATA=" + clone.userData.string()});
    ASSERT_EQ(again.status, 0) << again.standardError;
    EXPECT_EQ(logOf(clone.home(), ".velmar-qt-fixture", "received"), std::vector<std::string>{"received again"});
    auto open = openClone(*session, clone);
    ASSERT_EQ(open.status, 0) << open.standardError;
    EXPECT_EQ(logOf(clone.home(), ".velmar-qt-fixture", "started").size(), 1u);
    EXPECT_EQ(logOf(clone.home(), ".velmar-qt-fixture", "received").size(), 1u);
    // Nothing of it is in the user's home: the start reached no instance of the desktop's bus.
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(session->home() / ".velmar-qt-fixture")))
        << "the start reached the desktop's bus";
}

// The original of a program that finds its running instance through the abstract socket
// namespace, which no folder of a session holds.
class HandedToTheOriginal : public CloneApartTest {
protected:
    void SetUp() override {
        CloneApartTest::SetUp();
        script = fixtures / "velmar-fixture";
        entry = "Exec=" + std::string(python) + " " + script.string() + " abstract-socket\n";
        installOriginal("Fixture", "org.velmar.test.Fixture.desktop", entry);
        clone = makeClone(*session, "0a0b0c0d0e0f0a0b", entry, fixtureBundleInfo({script}));
    }

    // An original's bundle, as the daemon's sync makes it of an entry that runs the fixture, in the
    // applications folder.
    void installOriginal(const std::string& name, const std::string& desktopFileId, const std::string& execLine) {
        const auto applications = root.systemPaths().resolve("/Applications") / (name + ".app");
        auto info = fixtureBundleInfo({script});
        info.desktopFileId = desktopFileId;
        fsys::create_directories(applications / "Contents/MacOS");
        ASSERT_TRUE(plist::writeXmlFileAtomically(
            applications / "Contents/Info.plist",
            plist::Value(plist::Dictionary{{"CFBundleName", name},
                                           {"CFBundleExecutable", "Run"},
                                           {"CFBundleIdentifier", "org.velmar.test." + name},
                                           {desktop::generatedBundleKey, info.toPropertyList()}})));
        writeTextFile(applications / desktop::generatedEntryFile,
                      "[Desktop Entry]\nType=Application\nName=" + name + "\n" + execLine);
    }

    CommandResult open() { return openClone(*session, clone, {}, {"VELMAR_SYSTEM_ROOT=" + root.path().string()}); }

    fsys::path script;
    std::string entry;
    FixtureClone clone;
};

TEST_F(HandedToTheOriginal, IsReportedAsOpenedInTheRunningOriginal) {
    session->start({python, script.string(), "abstract-socket"}, session->environment(), root.path() / "original.log");
    const pid_t original = startedProcess(session->home(), ".velmar-fixture/abstract-socket");
    ASSERT_GT(original, 0) << readTextFile(root.path() / "original.log");

    auto opened = open();
    EXPECT_EQ(opened.status, process::openedInRunningOriginalStatus) << opened.standardError;
    EXPECT_NE(opened.standardError.find("handed its start to the original's running instance"), std::string::npos)
        << opened.standardError;
    // It did go there, and nothing of the clone runs on.
    EXPECT_EQ(logOf(session->home(), ".velmar-fixture/abstract-socket", "received").size(), 1u);
    EXPECT_TRUE(!fsys::exists(clone.home() / ".velmar-fixture") || fsys::is_empty(clone.home() / ".velmar-fixture"));
    EXPECT_TRUE(eventually([&] {
        return std::ranges::none_of(session->processes(), [&](pid_t pid) {
            return variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string();
        });
    }));
}

// The user's instance of the program, started by another entry of it with other arguments (as
// "gvim -f" is for a clone of an entry that runs "gvim --remote-tab-silent"), takes the start:
// told as taken by the running original all the same.
TEST_F(HandedToTheOriginal, ATakeByAnInstanceStartedWithOtherArgumentsIsToldAsSuch) {
    installOriginal("FixtureMain", "org.velmar.test.FixtureMain.desktop",
                    "Exec=" + std::string(python) + " " + script.string() + " abstract-socket --main\n");
    session->start({python, script.string(), "abstract-socket", "--main"}, session->environment(),
                   root.path() / "original.log");
    ASSERT_GT(startedProcess(session->home(), ".velmar-fixture/abstract-socket"), 0)
        << readTextFile(root.path() / "original.log");

    auto opened = open();
    EXPECT_EQ(opened.status, process::openedInRunningOriginalStatus) << opened.standardError;
    EXPECT_NE(opened.standardError.find("handed its start to the original's running instance"), std::string::npos)
        << opened.standardError;
    EXPECT_EQ(logOf(session->home(), ".velmar-fixture/abstract-socket", "received").size(), 1u);
}

// A program that fails at once without a window went nowhere, though the original runs: its
// start is not told as handed to the original.
TEST_F(HandedToTheOriginal, AStartThatFailedIsNotTakenForOne) {
    session->start({python, script.string(), "abstract-socket"}, session->environment(), root.path() / "original.log");
    ASSERT_GT(startedProcess(session->home(), ".velmar-fixture/abstract-socket"), 0)
        << readTextFile(root.path() / "original.log");

    auto opened = openClone(*session, clone, {}, {"VELMAR_SYSTEM_ROOT=" + root.path().string(), "VELMAR_FIXTURE_EXIT=2"});
    EXPECT_NE(opened.status, process::openedInRunningOriginalStatus) << opened.standardError;
    EXPECT_EQ(opened.standardError.find("handed its start to the original's running instance"), std::string::npos)
        << opened.standardError;
    EXPECT_TRUE(logOf(session->home(), ".velmar-fixture/abstract-socket", "received").empty());
}

TEST_F(HandedToTheOriginal, WithoutTheOriginalTheCloneRunsItsOwnInstance) {
    auto opened = open();
    EXPECT_EQ(opened.status, 0) << opened.standardError;
    EXPECT_GT(startedProcess(clone.home(), ".velmar-fixture/abstract-socket"), 0);
}

}  // namespace
}  // namespace velmar::testing
