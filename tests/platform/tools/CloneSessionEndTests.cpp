// A clone's session ends with its program: what the program left running beside it (a script's
// background job, a bus it autolaunched) is asked to end and then ended, so a later start runs the
// program again with that start's environment, whatever the last run left. A job the user
// detached from the program (nohup) lives on as outside a clone, and the session with it, until
// it ends or the clone is quit. The session gets the desktop's environment as the caller had it,
// changed only where the clone's own folders require; and a start that went to another clone's
// running instance is told as such.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/process/StartReport.h"
#include "tests/platform/tools/CloneFixtures.h"
#include "tests/support/DesktopSession.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// The clone's program leaves a job running as it starts ("sleep 600", which with
// VELMAR_FIXTURE_STUBBORN ignores a request to end; waited for until it is no copy of the script
// any more), then runs as "sleep 300" -- unless it has no display, as a program that needs one
// ends at once.
constexpr char programScript[] =
    "#!/bin/sh\n"
    "if [ -n \"$VELMAR_FIXTURE_STUBBORN\" ]; then (trap '' TERM; exec sleep 600) & else (exec sleep 600) & fi\n"
    "while [ \"$(cat /proc/$!/comm)\" != sleep ]; do :; done\n"
    "[ -n \"$DISPLAY\" ] || exit 1\n"
    "exec sleep 300\n";

class CloneSessionEnd : public ::testing::Test {
protected:
    void SetUp() override {
        auto user = testUser();
        ASSERT_TRUE(user) << missingTestUser;
        session.emplace(root.path(), *user);
        program = root.path() / "fixtures/velmar-session-fixture";
        writeTextFile(program, programScript, 0755);
        ::chmod(program.parent_path().c_str(), 0755);
        clone = makeClone(*session, "0E0E1F1F2A2A3B3B", "Exec=" + program.string() + "\n", fixtureBundleInfo({program}));
    }

    // The clone's processes running "sleep SECONDS".
    std::vector<pid_t> running(const std::string& seconds) const {
        std::vector<pid_t> found;
        for (pid_t pid : session->processes()) {
            auto words = commandLineOf(pid);
            if (words.size() == 2 && words[0] == "sleep" && words[1] == seconds &&
                variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string())
                found.push_back(pid);
        }
        return found;
    }

    pid_t program300() const {
        pid_t found = 0;
        eventually([&] {
            auto programs = running("300");
            if (!programs.empty()) found = programs.front();
            return found != 0;
        });
        return found;
    }

    bool nothingOfTheCloneRuns(std::chrono::milliseconds limit) const {
        return eventually(
            [&] {
                return std::ranges::none_of(session->processes(), [&](pid_t pid) {
                    return variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string();
                });
            },
            limit);
    }

    TemporaryRoot root;
    std::optional<DesktopSession> session;
    fsys::path program;
    FixtureClone clone;
};

struct LeftJob {
    const char* name;
    bool stubborn;
};

class WhatTheProgramLeft : public CloneSessionEnd, public ::testing::WithParamInterface<LeftJob> {};

// Once the program has ended, what it left ends within a few seconds, whether it takes the
// request to end or not, and the next start runs the program again.
TEST_P(WhatTheProgramLeft, EndsWithIt) {
    const std::vector<std::string> display{"DISPLAY=:97"};
    std::vector<std::string> environment = display;
    if (GetParam().stubborn) environment.push_back("VELMAR_FIXTURE_STUBBORN=1");
    ASSERT_EQ(openClone(*session, clone, {}, environment).status, 0);
    const pid_t first = program300();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(eventually([&] { return !running("600").empty(); }));
    ::kill(first, SIGTERM);
    EXPECT_TRUE(nothingOfTheCloneRuns(8s)) << "the session outlived its program";

    auto again = openClone(*session, clone, {}, display);
    EXPECT_EQ(again.status, 0) << again.standardError;
    const pid_t second = program300();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

INSTANTIATE_TEST_SUITE_P(Jobs, WhatTheProgramLeft,
                         ::testing::Values(LeftJob{"TakingTheRequest", false}, LeftJob{"IgnoringTheRequest", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start while the last run's leftovers still run starts the program anew at once.
TEST_F(CloneSessionEnd, AStartWhileTheLastRunsLeftoversRunStartsTheProgram) {
    ASSERT_EQ(openClone(*session, clone, {}, {"DISPLAY=:97", "VELMAR_FIXTURE_STUBBORN=1"}).status, 0);
    const pid_t first = program300();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    auto again = openClone(*session, clone, {}, {"DISPLAY=:97"});
    EXPECT_EQ(again.status, 0) << again.standardError;
    EXPECT_GT(program300(), 0);
}

// A start without a display whose program failed leaves no session behind to swallow the next
// start, which has one.
TEST_F(CloneSessionEnd, AStartWithoutADisplayDoesNotSwallowTheNext) {
    auto blind = openClone(*session, clone);
    EXPECT_NE(blind.status, 0);
    EXPECT_TRUE(nothingOfTheCloneRuns(8s));
    auto seeing = openClone(*session, clone, {}, {"DISPLAY=:97"});
    EXPECT_EQ(seeing.status, 0) << seeing.standardError;
    const pid_t started = program300();
    ASSERT_GT(started, 0);
    EXPECT_EQ(variableIn(environmentOf(started), "DISPLAY"), ":97");
}

// Asked to end as a whole (the daemon's quit sends every process of the clone the request), the
// session is gone within the quit's limit, a job that ignores the request included.
TEST_F(CloneSessionEnd, AQuitEndsTheWholeSession) {
    ASSERT_EQ(openClone(*session, clone, {}, {"DISPLAY=:97", "VELMAR_FIXTURE_STUBBORN=1"}).status, 0);
    ASSERT_GT(program300(), 0);
    ASSERT_TRUE(eventually([&] { return !running("600").empty(); }));
    for (pid_t pid : session->processes())
        if (variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string()) ::kill(pid, SIGTERM);
    EXPECT_TRUE(nothingOfTheCloneRuns(5s));
}

// The clone's program leaves a job detached with `nohup` (with VELMAR_FIXTURE_JOB), which waits
// for the test's word, writes its file, then runs as "sleep 600", which ignores a request to end;
// the program runs as "sleep 300". The files are the user's: a dot-name the script named would
// be one the clone keeps for itself.
constexpr char detachingScript[] =
    "#!/bin/sh\n"
    "[ -z \"$VELMAR_FIXTURE_JOB\" ] || nohup sh -c 'until [ -e \"$HOME/velmar-word\" ]; do sleep 0.05; done;"
    " echo late > \"$HOME/velmar-late\"; trap \"\" TERM; exec sleep 600' >/dev/null 2>&1 &\n"
    "exec sleep 300\n";

class DetachedJob : public CloneSessionEnd {
protected:
    void SetUp() override {
        CloneSessionEnd::SetUp();
        writeTextFile(program, detachingScript, 0755);
        ASSERT_EQ(openClone(*session, clone, {}, {"DISPLAY=:97", "VELMAR_FIXTURE_JOB=1"}).status, 0);
        first = program300();
        ASSERT_GT(first, 0);
        ASSERT_TRUE(eventually([&] { return jobWaiting(); })) << "the job was not left";
        ::kill(first, SIGTERM);
        ASSERT_TRUE(eventually([&] { return ::kill(first, 0) != 0; }));
    }

    bool jobWaiting() const {
        return std::ranges::any_of(session->processes(), [&](pid_t pid) {
            auto words = commandLineOf(pid);
            return words.size() == 3 && words[0] == "sh" && words[1] == "-c" &&
                   variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string();
        });
    }

    // The word the job waits for, once the program has ended; whether it then wrote its file.
    bool jobWritesItsFile() const {
        writeTextFile(session->home() / "velmar-word", "");
        return eventually([&] { return readTextFile(session->home() / "velmar-late") == "late\n"; });
    }

    pid_t first = 0;
};

// The job outlives the program and does its work; a start meanwhile runs the program at once
// with its own environment; the user's Quit ends them all.
TEST_F(DetachedJob, OutlivesTheProgramBesideASecondStartUntilTheCloneIsQuit) {
    auto again = openClone(*session, clone, {}, {"DISPLAY=:98"});
    EXPECT_EQ(again.status, 0) << again.standardError;
    const pid_t second = program300();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(variableIn(environmentOf(second), "DISPLAY"), ":98");
    EXPECT_TRUE(jobWritesItsFile()) << "the detached job was ended with the program";
    ASSERT_TRUE(eventually([&] { return !running("600").empty(); }));

    // As the daemon's quit: every process of the clone is asked to end, the job ignores it.
    for (pid_t pid : session->processes())
        if (variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string()) ::kill(pid, SIGTERM);
    EXPECT_TRUE(nothingOfTheCloneRuns(5s));
}

// The session, its bus among it, stays as long as the job runs, and no longer.
TEST_F(DetachedJob, KeepsTheSessionUntilItEnds) {
    EXPECT_TRUE(jobWritesItsFile()) << "the detached job was ended with the program";
    ASSERT_TRUE(eventually([&] { return !running("600").empty(); }));
    const auto bus = std::ranges::count_if(session->processes(), [&](pid_t pid) {
        auto words = commandLineOf(pid);
        return !words.empty() && fsys::path(words.front()).filename() == "dbus-daemon" &&
               variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string();
    });
    EXPECT_EQ(bus, 1) << "the job lost the session's bus";
    for (pid_t job : running("600")) ::kill(job, SIGKILL);
    EXPECT_TRUE(nothingOfTheCloneRuns(8s)) << "the session outlived the job";
}

// The program gets the desktop's environment as the caller had it: the agent, the input method,
// the desktop's name and folders, whatever a variable is called; only the clone's folders, bus
// and runtime differ, and the home is the user's.
TEST_F(CloneSessionEnd, TheProgramGetsTheCallersEnvironment) {
    const std::vector<std::string> desktop{"DISPLAY=:97",
                                           "SSH_AUTH_SOCK=/run/user/1000/keyring/ssh",
                                           "XMODIFIERS=@im=fcitx",
                                           "GTK_IM_MODULE=fcitx",
                                           "QT_IM_MODULE=fcitx",
                                           "XDG_CURRENT_DESKTOP=XFCE",
                                           "XDG_DATA_DIRS=/usr/share/xfce4:/usr/share",
                                           "XDG_CONFIG_DIRS=/etc/xdg/xfce4:/etc/xdg",
                                           "VELMAR_FIXTURE_NOTE=any name at all"};
    ASSERT_EQ(openClone(*session, clone, {}, desktop).status, 0);
    const pid_t started = program300();
    ASSERT_GT(started, 0);
    const auto environment = environmentOf(started);
    for (const auto& entry : desktop) EXPECT_TRUE(std::ranges::find(environment, entry) != environment.end()) << entry;
    EXPECT_EQ(variableIn(environment, "HOME"), session->home().string());
    EXPECT_NE(variableIn(environment, "DBUS_SESSION_BUS_ADDRESS"), session->busAddress());
    EXPECT_NE(variableIn(environment, "XDG_CONFIG_HOME").value_or("").find("velmar-clones"), std::string::npos);
    EXPECT_FALSE(variableIn(environment, "VELMAR_CALLER_ENVIRONMENT"));

    // Its one bus, started before its keeper loaded, gets the session's environment but not the
    // descriptors the start hands on to the keeper alone, nor the desktop's bus.
    std::vector<pid_t> buses;
    for (pid_t pid : session->processes()) {
        auto words = commandLineOf(pid);
        if (!words.empty() && fsys::path(words.front()).filename() == "dbus-daemon" &&
            variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string())
            buses.push_back(pid);
    }
    ASSERT_EQ(buses.size(), 1u);
    const auto busEnvironment = environmentOf(buses.front());
    EXPECT_EQ(variableIn(busEnvironment, "XMODIFIERS"), "@im=fcitx");
    for (const char* name : {"VELMAR_SESSION_CHANNEL_FD", process::startReportVariable, "DBUS_SESSION_BUS_ADDRESS"})
        EXPECT_FALSE(variableIn(busEnvironment, name)) << name;
}

// A program that finds its running instance where no session keeps it apart (the abstract
// socket namespace) hands a second clone's start to the first clone's instance: told as such,
// naming that clone, never as a success.
TEST_F(CloneSessionEnd, AStartHandedToAnotherCloneIsToldAsSuch) {
    const auto script = root.path() / "fixtures/velmar-fixture";
    fsys::copy_file(fsys::path(VELMAR_CLONE_SESSION_FIXTURES) / "velmar-fixture", script);
    ::chmod(script.c_str(), 0755);
    const std::string entry = "Exec=/usr/bin/python3 " + script.string() + " abstract-socket\n";
    const auto info = fixtureBundleInfo({script});
    const auto first = makeClone(*session, "1A1A1A1A1A1A1A1A", entry, info);
    const auto second = makeClone(*session, "2B2B2B2B2B2B2B2B", entry, info);
    ASSERT_EQ(openClone(*session, first).status, 0);
    ASSERT_TRUE(eventually([&] { return fsys::exists(first.home() / ".velmar-fixture/abstract-socket/log"); }));

    auto opened = openClone(*session, second);
    EXPECT_EQ(opened.status, process::openedInRunningCloneStatus) << opened.standardError;
    EXPECT_NE(opened.standardError.find(std::string(process::openedInRunningCloneMessage) + " c1A1A1A1A1A1A1A1A"),
              std::string::npos)
        << opened.standardError;
}

}  // namespace
}  // namespace velmar::testing
