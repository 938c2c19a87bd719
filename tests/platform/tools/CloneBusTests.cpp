// Clones of a program that runs once per session bus, started by `open` as the daemon starts
// them (the bundle's runner in place of the launcher): each on a bus of its own, beside the
// original on the desktop's, with the desktop's services and look still in reach.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>
#include <thread>

#include "platform/tools/open/DetachedStart.h"
#include "tests/platform/tools/CloneFixtures.h"
#include "tests/platform/tools/ToolTestSupport.h"
#include "tests/support/CodeSigningSupport.h"
#include "tests/support/DesktopSession.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;

constexpr char python[] = "/usr/bin/python3";

// The one process a state folder's log names for its first activation.
pid_t activatedProcess(const fsys::path& stateHome) {
    auto lines = fixtureLog(stateHome, "activated");
    return lines.empty() ? 0 : std::stoi(fieldOf(lines.front(), "pid"));
}

class SingleInstanceClones : public ::testing::Test {
protected:
    void SetUp() override {
        auto user = testUser();
        ASSERT_TRUE(user) << missingTestUser;
        session.emplace(root.path(), *user);
        fixture = installSingleInstanceFixture(root.path() / "fixture");
        entry = "Exec=" + std::string(python) + " " + fixture.string() + "\n";
    }

    // The fixture run again in a process's environment: its command line goes to the first
    // instance on that process's bus.
    void tell(pid_t process, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{python, fixture.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto told = session->run(command, environmentOf(process));
        EXPECT_EQ(told.status, 0) << told.standardError;
    }

    // Ends a clone's instance. The clone's session, its bus among it, ends with its program at
    // once, and GLib ends a program whose session bus goes (SIGTERM): the teller, a client of that
    // bus from outside the session, may go that way before it has ended by itself.
    void quit(pid_t process) {
        auto told = session->run({python, fixture.string(), "--quit"}, environmentOf(process));
        EXPECT_TRUE(told.status == 0 || told.status == 128 + SIGTERM) << told.status << " " << told.standardError;
    }

    TemporaryRoot root;
    std::optional<DesktopSession> session;
    fsys::path fixture;
    std::string entry;
};

TEST_F(SingleInstanceClones, EachCloneRunsItsOwnInstanceWithItsOwnSettings) {
    session->start({python, fixture.string()}, session->environment(), root.path() / "original.log");
    const auto originalState = session->home() / ".local/state";
    const pid_t original = activatedProcess(originalState);
    ASSERT_GT(original, 0) << readTextFile(root.path() / "original.log");

    const FixtureClone clones[] = {makeClone(*session, "0123456789abcdef", entry),
                                   makeClone(*session, "fedcba9876543210", entry)};
    // A start of an earlier build linked the user's settings database in: it goes.
    fsys::create_directories(session->home() / ".config/dconf");
    fsys::create_directories(clones[0].userData / ".config");
    fsys::create_directory_symlink(session->home() / ".config/dconf", clones[0].userData / ".config/dconf");
    chownTree(session->home(), session->user().uid, session->user().gid);
    std::vector<pid_t> cloneProcesses;
    for (const auto& clone : clones) {
        auto opened = openClone(*session, clone);
        ASSERT_EQ(opened.status, 0) << opened.standardError;
        cloneProcesses.push_back(activatedProcess(clone.stateHome()));
        ASSERT_GT(cloneProcesses.back(), 0) << "the clone's program did not start";
    }

    // Three processes, three data folders, three buses; the original saw one activation.
    EXPECT_EQ(std::set<pid_t>({original, cloneProcesses[0], cloneProcesses[1]}).size(), 3u);
    EXPECT_EQ(fixtureLog(originalState, "activated").size(), 1u);
    EXPECT_FALSE(variableIn(environmentOf(original), "VELMAR_CLONE_DATA"));
    std::set<std::string> buses{session->busAddress()};
    for (std::size_t i = 0; i < 2; ++i) {
        auto environment = environmentOf(cloneProcesses[i]);
        EXPECT_EQ(variableIn(environment, "VELMAR_CLONE_DATA"), clones[i].userData.string());
        buses.insert(variableIn(environment, "DBUS_SESSION_BUS_ADDRESS").value_or(""));
    }
    EXPECT_EQ(buses.size(), 3u) << "a clone shares a bus";

    // A setting changed in the first clone stays its own.
    tell(cloneProcesses[0], {"--set", "clone-one"});
    ASSERT_EQ(fixtureLog(clones[0].stateHome(), "set").size(), 1u);
    const std::pair<pid_t, fsys::path> instances[] = {
        {original, originalState}, {cloneProcesses[0], clones[0].stateHome()}, {cloneProcesses[1], clones[1].stateHome()}};
    std::vector<std::string> greetings;
    for (const auto& [process, state] : instances) {
        tell(process, {"--report"});
        auto report = fixtureLog(state, "report");
        ASSERT_EQ(report.size(), 1u) << "the report went to another instance";
        EXPECT_EQ(fieldOf(report.front(), "pid"), std::to_string(process));
        // The settings database of a real desktop, not a stand-in.
        EXPECT_EQ(fieldOf(report.front(), "backend"), "DConfSettingsBackend");
        greetings.push_back(fieldOf(report.front(), "greeting"));
    }
    EXPECT_EQ(greetings, (std::vector<std::string>{"hello", "clone-one", "hello"}));
    EXPECT_TRUE(fsys::exists(clones[0].userData / ".config/dconf/user"));
    EXPECT_FALSE(fsys::is_symlink(clones[0].userData / ".config/dconf"));
    EXPECT_FALSE(fsys::exists(session->home() / ".config/dconf/user")) << "a clone wrote the user's settings";

    // Once a clone's program ends, its bus and what the bus started go too.
    for (pid_t process : cloneProcesses) quit(process);
    auto cloneProcessesLeft = [&] {
        std::string left;
        for (pid_t pid : session->processes())
            if (variableIn(environmentOf(pid), "VELMAR_CLONE_DATA"))
                left += std::to_string(pid) + " " + readTextFile("/proc/" + std::to_string(pid) + "/cmdline") + "\n";
        return left;
    };
    for (int wait = 0; wait < 200 && !cloneProcessesLeft().empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(cloneProcessesLeft(), "") << "a clone's bus outlived its program";
    EXPECT_EQ(::kill(original, 0), 0) << "the original ended with its clones";
}

// The notifications, the accessibility bus and the desktop's look reach a clone on a bus of
// its own.
TEST_F(SingleInstanceClones, TheDesktopsServicesAndLookReachACloneOnItsOwnBus) {
    auto notifications = root.path() / "notifications.log";
    session->start({python, notificationServiceFixture(root.path() / "fixture").string()}, session->environment(),
                   notifications);
    ASSERT_TRUE(waitForFile(notifications, std::chrono::seconds(20))) << "the notification service did not start";
    auto themed = session->run({"/usr/bin/gsettings", "set", "org.gnome.desktop.interface", "gtk-theme", "HighContrast"},
                               session->environment());
    ASSERT_EQ(themed.status, 0) << themed.standardError;

    auto clone = makeClone(*session, "00112233445566ff", entry);
    auto opened = openClone(*session, clone);
    ASSERT_EQ(opened.status, 0) << opened.standardError;
    const pid_t process = activatedProcess(clone.stateHome());
    ASSERT_GT(process, 0);
    const auto environment = environmentOf(process);
    const auto cloneBus = variableIn(environment, "DBUS_SESSION_BUS_ADDRESS").value_or("");
    ASSERT_NE(cloneBus, session->busAddress());
    // The session's channel to its root side is the keeper's, not even named to the program.
    EXPECT_FALSE(variableIn(environment, "VELMAR_SESSION_CHANNEL_FD"));

    tell(process, {"--report"});
    auto report = fixtureLog(clone.stateHome(), "report");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(fieldOf(report.front(), "theme"), "HighContrast");

    // A notification goes to the desktop's service and its action comes back.
    tell(process, {"--notify"});
    auto notified = fixtureLog(clone.stateHome(), "notified");
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(fieldOf(notified.front(), "id"), "7");
    auto action = fixtureLog(clone.stateHome(), "action");
    ASSERT_EQ(action.size(), 1u) << "the service's signal did not reach the clone";
    EXPECT_EQ(fieldOf(action.front(), "key"), "open");
    EXPECT_NE(readTextFile(notifications).find("notify :"), std::string::npos);

    // Screen readers find the clone on the desktop's accessibility bus.
    auto addressOn = [&](const std::string& bus) {
        auto asked = session->run({"/usr/bin/gdbus", "call", "--address", bus, "--dest", "org.a11y.Bus", "--object-path",
                                   "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"},
                                  session->environment());
        EXPECT_EQ(asked.status, 0) << asked.standardError;
        return asked.standardOutput;
    };
    auto desktopAccessibility = addressOn(session->busAddress());
    EXPECT_NE(desktopAccessibility.find("unix:"), std::string::npos) << desktopAccessibility;
    EXPECT_EQ(addressOn(cloneBus), desktopAccessibility);
}

// Each start of a clone has the desktop's look as it is then: a look changed on the desktop
// since the last start reaches the next, and one the clone's program changed goes back to the
// desktop's, while a start with nothing changed keeps what the last one wrote.
TEST_F(SingleInstanceClones, EachStartHasTheDesktopsLookAsItIsThen) {
    auto setTheme = [&](std::optional<pid_t> inClone, const char* theme) {
        const std::vector<std::string> command{"/usr/bin/gsettings", "set", "org.gnome.desktop.interface", "gtk-theme", theme};
        auto set = inClone ? session->runBeside(*inClone, command, environmentOf(*inClone))
                           : session->run(command, session->environment());
        ASSERT_EQ(set.status, 0) << set.standardError;
    };
    setTheme(std::nullopt, "HighContrast");
    auto clone = makeClone(*session, "00112233445566ee", entry);
    struct Start {
        const char* desktopThemeBefore;  // none: the desktop's look as it was
        const char* themeSetInTheClone;  // by its program, before it ends
        const char* reported;
    } starts[] = {
        {nullptr, "CloneOwn", "HighContrast"},
        {nullptr, nullptr, "HighContrast"},
        {nullptr, nullptr, "HighContrast"},
        {"Adwaita-dark", nullptr, "Adwaita-dark"},
    };
    std::size_t count = 0;
    for (const auto& start : starts) {
        SCOPED_TRACE(++count);
        if (start.desktopThemeBefore) setTheme(std::nullopt, start.desktopThemeBefore);
        auto opened = openClone(*session, clone);
        ASSERT_EQ(opened.status, 0) << opened.standardError;
        auto activated = fixtureLog(clone.stateHome(), "activated", count);
        ASSERT_EQ(activated.size(), count);
        const pid_t process = std::stoi(fieldOf(activated.back(), "pid"));
        tell(process, {"--report"});
        auto reports = fixtureLog(clone.stateHome(), "report", count);
        ASSERT_EQ(reports.size(), count);
        EXPECT_EQ(fieldOf(reports.back(), "theme"), start.reported);
        if (start.themeSetInTheClone) setTheme(process, start.themeSetInTheClone);
        quit(process);
        // The next start comes once this session has gone, its keeper with it.
        ASSERT_TRUE(eventually([&] {
            return std::ranges::none_of(session->processes(), [](pid_t pid) {
                return variableIn(environmentOf(pid), "VELMAR_CLONE_DATA").has_value();
            });
        })) << "the clone's session did not end";
    }
}

// The lines of a file once one of them holds `text` (or 20 seconds have passed).
std::string linesHolding(const fsys::path& file, const std::string& text) {
    std::string lines;
    for (int wait = 0; wait < 400; ++wait) {
        lines = readTextFile(file);
        if (lines.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
}

// A clone's tray icon shows on the desktop's tray: the desktop's host is told of it, reads it,
// activates it and hears its signals, all through the clone's own bus.
TEST_F(SingleInstanceClones, ACloneTrayIconShowsOnTheDesktopsTray) {
    const auto folder = root.path() / "tray";
    fsys::create_directories(folder);
    for (const char* file : {"tray_host.py", "tray_item.py"}) {
        fsys::copy_file(fsys::path(VELMAR_CLONE_SESSION_FIXTURES) / file, folder / file);
        fsys::permissions(folder / file, fsys::perms::owner_all | fsys::perms::group_read | fsys::perms::others_read);
    }
    const auto hostLog = root.path() / "tray-host.log";
    session->start({python, (folder / "tray_host.py").string()}, session->environment(), hostLog);
    ASSERT_NE(linesHolding(hostLog, "watching").find("watching"), std::string::npos) << readTextFile(hostLog);

    auto clone = makeClone(*session, "0f0e0d0c0b0a0908", "Exec=" + std::string(python) + " " +
                                                             (folder / "tray_item.py").string() + "\n");
    auto opened = openClone(*session, clone);
    ASSERT_EQ(opened.status, 0) << opened.standardError;
    const auto itemLog = clone.stateHome() / "tray-item/log";
    auto item = linesHolding(itemLog, "activated");
    EXPECT_NE(item.find("host True"), std::string::npos) << "the clone's watcher hid the desktop's tray: " << item;
    EXPECT_NE(item.find("activated"), std::string::npos) << item;
    auto host = linesHolding(hostLog, "signal NewTitle");
    EXPECT_NE(host.find("registered :"), std::string::npos) << host;
    EXPECT_NE(host.find("title Fixture Tray"), std::string::npos) << host;
    EXPECT_NE(host.find("signal NewTitle"), std::string::npos) << host;
}

struct FailedStart {
    const char* name;
    const char* entry;
    const char* told;
};

class FailedCloneStart : public SingleInstanceClones, public ::testing::WithParamInterface<FailedStart> {};

// A clone whose program cannot start makes `open` fail with the reason, on a bus of its own
// or on the desktop's.
TEST_P(FailedCloneStart, IsReportedByOpen) {
    auto clone = makeClone(*session, "0a0b0c0d0e0f0a0b", GetParam().entry);
    auto started = std::chrono::steady_clock::now();
    auto opened = openClone(*session, clone);
    EXPECT_NE(opened.status, 0);
    EXPECT_NE(opened.standardError.find(GetParam().told), std::string::npos) << opened.standardError;
    EXPECT_LT(std::chrono::steady_clock::now() - started, tools::startReportWait) << "open waited out the report";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FailedCloneStart,
    ::testing::Values(FailedStart{"ProgramRemoved", "Exec=/usr/bin/velmar-removed-program\n",
                                  "desktoprun: /usr/bin/velmar-removed-program: no such program"},
                      FailedStart{"MissingFolderOnItsOwnBus",
                                  "Exec=/usr/bin/python3 /nonexistent.py\nDBusActivatable=true\nPath=/nonexistent\n",
                                  "desktoprun: /nonexistent: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
