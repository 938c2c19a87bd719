// Clones of the desktop's own applications, made through the store against the real daemon
// and run side by side on a display of the test's own: the wizard offers the machine's
// programs with their names and icons, each clone keeps its settings to itself, a program
// that runs once per session bus runs once in each clone, a clone whose program is gone says
// so, and so does one whose start went to the running original.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process/ApplicationProcesses.h"
#include "platform/process/ProcessInfo.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/service/DaemonFixture.h"
#include "tests/support/DesktopSession.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using velmar::testing::runCommand;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// An X server of the test's own, ended with it.
class Display {
public:
    Display() {
        for (int number = 150 + ::getpid() % 50; number < 400; ++number) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            name_ = ":" + std::to_string(number);
            pid_ = ::fork();
            if (pid_ == 0) {
                ::execlp("Xvfb", "Xvfb", name_.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                         static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (eventually([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); },
                           std::chrono::seconds(10)))
                return;
            stop();
        }
    }
    ~Display() { stop(); }
    const std::string& name() const { return name_; }

private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        velmar::testing::waitForExit(pid_);
        pid_ = -1;
    }
    std::string name_;
    pid_t pid_ = -1;
};

// Copies a desktop entry of this machine and its hicolor icons below the root.
bool copyDesktopEntry(const SystemPaths& paths, const std::string& file, const std::string& icon) {
    const fs::path entry = "/usr/share/applications/" + file;
    if (!fs::exists(entry)) return false;
    fs::create_directories(paths.resolve("/usr/share/applications"));
    fs::copy_file(entry, paths.resolve(entry.string()), fs::copy_options::overwrite_existing);
    std::error_code error;
    for (const auto& size : fs::directory_iterator("/usr/share/icons/hicolor", error))
        for (const char* extension : {".png", ".svg"}) {
            auto picture = size.path() / "apps" / (icon + extension);
            if (!fs::exists(picture)) continue;
            auto copy = paths.resolve(picture.string());
            fs::create_directories(copy.parent_path());
            fs::copy_file(picture, copy, fs::copy_options::overwrite_existing);
        }
    return true;
}

class DesktopClonesWithDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        user = helper::testing::caller();
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        ASSERT_FALSE(display.name().empty()) << "no display could be started";
        ASSERT_TRUE(copyDesktopEntry(paths, "l3afpad.desktop", "l3afpad")) << "l3afpad is missing: scripts/install-deps installs it";
        hasChromium = fs::exists("/usr/bin/chromium") && copyDesktopEntry(paths, "chromium.desktop", "chromium");
        installFixtureEntries();
        driver = velmar::testing::installDaemonAndKitClient(paths, VELMAR_STORE_DESKTOP_CLONE_DRIVER);
        velmar::testing::giveLastingHomeToDaemon(paths, *user, home);
        velmar::testing::signInstalledDaemon(paths);
        fs::create_directories(stateFile.parent_path());
        velmar::testing::chownTree(stateFile.parent_path(), user->uid, user->gid);
        daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);
    }

    void TearDown() override {
        // What this test started and left running goes: its clones' processes and the original
        // (the test account is shared with other tests, whose processes stay).
        auto listed = process::listProcesses({.dataFolders = true});
        if (listed) {
            const auto byPid = processesByPid(*listed);
            std::vector<pid_t> ending;
            for (const auto& entry : *listed) {
                auto clone = cloneOf(entry, byPid);
                if (user && entry.effectiveUid == user->uid &&
                    ((clone && clones.contains(*clone)) || entry.pid == originalPid))
                    ending.push_back(entry.pid);
            }
            for (pid_t pid : ending) ::kill(pid, SIGKILL);
        }
        daemon.reset();
    }

    // The single-instance program, a program removed once its bundle is made, and one that finds
    // its running instance through a socket of the abstract namespace.
    void installFixtureEntries() {
        fixture = velmar::testing::installSingleInstanceFixture(root.path() / "fixture");
        removedProgram = root.path() / "fixture/velmar-removed-program";
        fs::copy_file("/bin/sleep", removedProgram);
        handingOver = root.path() / "fixture/velmar-fixture";
        fs::copy_file(fs::path(VELMAR_CLONE_SESSION_FIXTURES) / "velmar-fixture", handingOver);
        fs::permissions(handingOver, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        const auto entries = paths.resolve("/usr/share/applications");
        fs::create_directories(entries);
        velmar::testing::writeTextFile(entries / "org.velmar.test.HandOver.desktop",
                                       "[Desktop Entry]\nType=Application\nName=Hand Over\nExec=/usr/bin/python3 " +
                                           handingOver.string() + " abstract-socket %U\n");
        velmar::testing::writeTextFile(entries / "org.velmar.test.SingleInstance.desktop",
                                       "[Desktop Entry]\nType=Application\nName=Single Instance\nExec=/usr/bin/python3 " +
                                           fixture.string() + "\n");
        velmar::testing::writeTextFile(entries / "org.velmar.test.Removed.desktop",
                                       "[Desktop Entry]\nType=Application\nName=Removed Program\nExec=" +
                                           removedProgram.string() + " %U\n");
    }

    // The driver run as the user in the session: its lines.
    std::vector<std::string> drive(const velmar::testing::DesktopSession& session, const std::string& identifier) {
        auto environment = session.environment();
        environment.push_back("VELMAR_SYSTEM_ROOT=" + root.path().string());
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        auto result = session.run({driver.string(), stateFile.string(), identifier}, environment);
        EXPECT_EQ(result.status, 0) << result.standardOutput << result.standardError;
        std::vector<std::string> lines;
        std::istringstream stream(result.standardOutput);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    using ProcessesByPid = std::map<pid_t, const process::ProcessEntry*>;

    static ProcessesByPid processesByPid(const std::vector<process::ProcessEntry>& listed) {
        ProcessesByPid byPid;
        for (const auto& entry : listed) byPid[entry.pid] = &entry;
        return byPid;
    }

    // A process's clone is told by its environment, or where a program wrote its own title over
    // it (Chromium), by the nearest of its ancestors that tells one.
    static std::optional<fs::path> cloneOf(const process::ProcessEntry& entry, const ProcessesByPid& byPid) {
        auto clone = process::cloneFolderOfProcess(entry);
        for (auto parent = byPid.find(entry.parentPid); !clone && parent != byPid.end();
             parent = byPid.find(parent->second->parentPid))
            clone = process::cloneFolderOfProcess(*parent->second);
        return clone;
    }

    // The clone folder (as this test sees it) of every running process of the program that
    // works with the data of one of this test's clones.
    std::map<pid_t, fs::path> clonesRunning(const std::string& program) const {
        std::map<pid_t, fs::path> found;
        auto listed = process::listProcesses({.dataFolders = true});
        if (!listed) return found;
        const auto byPid = processesByPid(*listed);
        for (const auto& entry : *listed) {
            if (entry.effectiveUid != user->uid || !entry.executable || entry.executable->filename() != program) continue;
            auto clone = cloneOf(entry, byPid);
            if (clone && clones.contains(*clone)) found[entry.pid] = home / clone->lexically_relative(user->home);
        }
        return found;
    }

    // What the user runs, for a failure's message.
    std::string processesOfUser() const {
        std::string text;
        auto listed = process::listProcesses({.dataFolders = true});
        if (listed)
            for (const auto& entry : *listed)
                if (entry.effectiveUid == user->uid)
                    text += std::to_string(entry.pid) + " " + entry.executable.value_or("?").string() + " " +
                            entry.configHome.value_or("-") + "\n";
        return text;
    }

    std::string runAsUser(const std::vector<std::string>& command) {
        std::vector<std::string> full{"/usr/sbin/runuser", "-u", user->name, "--", "env", "HOME=" + home.string(),
                                      "DISPLAY=" + display.name(), "VELMAR_SYSTEM_ROOT=" + root.path().string(),
                                      "QT_QPA_PLATFORM=offscreen"};
        full.insert(full.end(), command.begin(), command.end());
        auto result = runCommand(full);
        EXPECT_EQ(result.status, 0) << result.standardOutput << result.standardError;
        return result.standardOutput;
    }

    // The window of a process, on the test's display.
    std::string windowOf(pid_t pid) {
        std::string window;
        eventually([&] {
            auto found = runCommand({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)},
                                    {"DISPLAY=" + display.name()});
            window = found.standardOutput.substr(0, found.standardOutput.find('\n'));
            return !window.empty();
        });
        return window;
    }

    // An xdotool command on the test's display; what it ends with is for the caller to weigh
    // (a key that quits a program leaves its release for a window that is gone).
    velmar::testing::CommandResult xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/xdotool");
        return runCommand(arguments, {"DISPLAY=" + display.name()});
    }

    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    Display display;
    std::optional<helper::testing::TestUser> user;
    bool hasChromium = false;
    fs::path driver;
    fs::path home = root.path() / "home";
    fs::path stateFile = root.path() / "store/Velmar/state-v1.json";
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
    std::set<fs::path> clones;  // this test's clone folders, as the clones see them
    pid_t originalPid = 0;
    fs::path fixture;
    fs::path removedProgram;
    fs::path handingOver;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The window size l3afpad keeps in its settings: the second and third lines.
std::pair<std::string, std::string> savedSize(const fs::path& settings) {
    auto lines = linesOf(velmar::testing::readTextFile(settings));
    if (lines.size() < 3) return {};
    return {lines[1], lines[2]};
}

TEST_F(DesktopClonesWithDaemon, ClonesOfTheDesktopsProgramsRunSideBySideEachWithItsOwnSettings) {
    const auto applications = paths.resolve("/Applications");
    ASSERT_TRUE(eventually([&] { return fs::exists(applications / "L3afpad.app/Contents/Info.plist"); }))
        << "the daemon made no bundle of the desktop entry";
    if (hasChromium) {
        ASSERT_TRUE(eventually([&] { return fs::exists(applications / "Chromium Web Browser.app/Contents/Info.plist"); }));
    }

    std::vector<std::string> command{driver.string(), stateFile.string(), "desktop.l3afpad"};
    if (hasChromium) command.push_back("org.chromium.chromium");
    const auto output = runAsUser(command);

    // The wizard's sources: the programs with their names and icons.
    std::map<std::string, std::pair<std::string, int>> sources;
    std::vector<std::string> created, launched;
    for (const auto& line : linesOf(output)) {
        if (line.starts_with("source ")) {
            auto fields = line.substr(7);
            auto tab = fields.find('\t'), second = fields.find('\t', tab + 1);
            sources[fields.substr(tab + 1, second - tab - 1)] = {fields.substr(0, tab), std::stoi(fields.substr(second + 1))};
        }
        if (line.starts_with("created ")) {
            created.push_back(line);
            auto path = line.substr(line.find('/'));
            clones.insert(fs::path(path).parent_path());
        }
        if (line.starts_with("launched ")) launched.push_back(line);
    }
    ASSERT_TRUE(sources.contains("desktop.l3afpad")) << output;
    EXPECT_EQ(sources["desktop.l3afpad"].first, "L3afpad");
    EXPECT_GE(sources["desktop.l3afpad"].second, 128);
    if (hasChromium) {
        ASSERT_TRUE(sources.contains("org.chromium.chromium")) << output;
        EXPECT_EQ(sources["org.chromium.chromium"].first, "Chromium Web Browser");
        EXPECT_GT(sources["org.chromium.chromium"].second, 0);
    }
    ASSERT_EQ(created.size(), hasChromium ? 4u : 2u) << output;
    for (const auto& line : launched) EXPECT_TRUE(line.ends_with(" 1")) << output;

    // Both clones of the editor run at once, each with its own data folders, beside the
    // original started from its bundle.
    std::map<pid_t, fs::path> editors;
    ASSERT_TRUE(eventually([&] { return (editors = clonesRunning("l3afpad")).size() == 2; }))
        << output << processesOfUser();
    ASSERT_NE(editors.begin()->second, std::next(editors.begin())->second);
    EXPECT_FALSE(fs::exists(home / ".config/l3afpad")) << "a clone wrote the original's settings";
    // Started as the application starts an original: detached, from its bundle; the file it
    // opens tells it from any other editor of the account.
    const auto notes = home / "original-notes.txt";
    velmar::testing::writeTextFile(notes, "");
    velmar::testing::chownTree(notes, user->uid, user->gid);
    auto started = runCommand({"/usr/sbin/runuser", "-u", user->name, "--", "env", "HOME=" + home.string(),
                               "DISPLAY=" + display.name(), SystemTools(paths).programFor(tool::open).string(), "-n",
                               "-a", (applications / "L3afpad.app").string(), "--args", notes.string()});
    ASSERT_EQ(started.status, 0) << started.standardError;
    ASSERT_TRUE(eventually([&] {
        auto listed = process::listProcesses({.dataFolders = true});
        for (const auto& entry : *listed)
            if (entry.effectiveUid == user->uid && entry.executable && entry.executable->filename() == "l3afpad" &&
                std::ranges::find(entry.arguments, notes.string()) != entry.arguments.end())
                originalPid = entry.pid;
        return originalPid != 0;
    }));

    // The first clone's window is made larger: a settings change of its own.
    auto [firstPid, firstClone] = *editors.begin();
    auto [secondPid, secondClone] = *std::next(editors.begin());
    auto firstWindow = windowOf(firstPid), secondWindow = windowOf(secondPid), originalWindow = windowOf(originalPid);
    ASSERT_FALSE(firstWindow.empty() || secondWindow.empty() || originalWindow.empty());
    auto resized = xdotool({"windowsize", firstWindow, "700", "500"});
    ASSERT_EQ(resized.status, 0) << resized.standardError;
    // Each quits through its own menu's key, and saves its settings as it goes. On a loaded
    // machine a key can reach a window before it has the focus: it is pressed again for an
    // editor still running.
    const std::vector<std::pair<pid_t, std::string>> windows{
        {firstPid, firstWindow}, {secondPid, secondWindow}, {originalPid, originalWindow}};
    ASSERT_TRUE(eventually([&] {
        bool anyRunning = false;
        for (const auto& [pid, window] : windows) {
            if (::kill(pid, 0) != 0) continue;
            anyRunning = true;
            xdotool({"windowfocus", "--sync", window});
            xdotool({"key", "--clearmodifiers", "ctrl+q"});
            eventually([pid = pid] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5));
        }
        return !anyRunning && clonesRunning("l3afpad").empty();
    })) << processesOfUser();

    const fs::path settings = "l3afpad/l3afpadrc";
    using Size = std::pair<std::string, std::string>;
    EXPECT_EQ(savedSize(firstClone / "UserData/.config" / settings), Size("700", "500"));
    EXPECT_EQ(savedSize(secondClone / "UserData/.config" / settings), Size("600", "400"));
    EXPECT_EQ(savedSize(home / ".config" / settings), Size("600", "400"));
    struct stat status {};
    ASSERT_EQ(::stat((firstClone / "UserData").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, user->uid);

    if (!hasChromium) {
        GTEST_SKIP() << "chromium is not installed here: only the small editor was tried (apt-get install chromium)";
    }
    // Two browser clones run at once, each with a profile of its own and none in the user's.
    std::set<fs::path> browsers;
    ASSERT_TRUE(eventually([&] {
        browsers.clear();
        for (const auto& [pid, clone] : clonesRunning("chromium")) browsers.insert(clone);
        return browsers.size() == 2 &&
               std::ranges::all_of(browsers, [](const fs::path& clone) { return fs::exists(clone / "UserData/Local State"); });
    }, std::chrono::seconds(120))) << processesOfUser();
    EXPECT_FALSE(fs::exists(home / ".config/chromium"));
}

// The single-instance program's original runs on the session's bus; its two clones, made
// and opened through the store and the daemon, each run an instance of their own on a bus of
// their own, with data folders of their own.
TEST_F(DesktopClonesWithDaemon, ASingleInstanceProgramRunsOnceInEachCloneBesideTheOriginal) {
    ASSERT_TRUE(eventually([&] { return fs::exists(paths.resolve("/Applications/Single Instance.app/Contents/Info.plist")); }))
        << "the daemon made no bundle of the fixture's entry";
    velmar::testing::DesktopSession session(root.path(), *user);
    session.start({"/usr/bin/python3", fixture.string()}, session.environment(), root.path() / "original.log");
    auto originalActivation = velmar::testing::fixtureLog(home / ".local/state", "activated");
    ASSERT_EQ(originalActivation.size(), 1u) << velmar::testing::readTextFile(root.path() / "original.log");
    const pid_t original = std::stoi(velmar::testing::fieldOf(originalActivation.front(), "pid"));

    const auto lines = drive(session, "org.velmar.test.SingleInstance");
    std::vector<fs::path> userData;  // as the clones see them: the daemon knows the home by its own path
    std::string output;
    for (const auto& line : lines) {
        output += line + "\n";
        if (line.starts_with("created ")) userData.push_back(fs::path(line.substr(line.find('/'))).parent_path() / "UserData");
        if (line.starts_with("launched ")) {
            EXPECT_TRUE(line.ends_with(" 1")) << line;
        }
    }
    ASSERT_EQ(userData.size(), 2u) << output;

    std::set<pid_t> processes{original};
    std::set<std::string> buses{session.busAddress()};
    for (const auto& folder : userData) {
        auto activation = velmar::testing::fixtureLog(home / folder.lexically_relative(user->home) / ".local/state", "activated");
        ASSERT_EQ(activation.size(), 1u) << output << processesOfUser();
        const pid_t clone = std::stoi(velmar::testing::fieldOf(activation.front(), "pid"));
        processes.insert(clone);
        auto environment = velmar::testing::environmentOf(clone);
        EXPECT_EQ(velmar::testing::variableIn(environment, "VELMAR_CLONE_DATA"), folder.string());
        buses.insert(velmar::testing::variableIn(environment, "DBUS_SESSION_BUS_ADDRESS").value_or(""));
    }
    EXPECT_EQ(processes.size(), 3u);
    EXPECT_EQ(buses.size(), 3u);
    EXPECT_EQ(velmar::testing::fixtureLog(home / ".local/state", "activated").size(), 1u)
        << "a clone's start reached the original";
    EXPECT_EQ(::kill(original, 0), 0);
}

// A clone whose program was removed after its bundle was made is not answered as opened: the
// store shows why.
TEST_F(DesktopClonesWithDaemon, ACloneWhoseProgramIsGoneSaysSoWhenOpened) {
    ASSERT_TRUE(eventually([&] { return fs::exists(paths.resolve("/Applications/Removed Program.app/Contents/Info.plist")); }))
        << "the daemon made no bundle of the fixture's entry";
    fs::remove(removedProgram);
    velmar::testing::DesktopSession session(root.path(), *user);
    const auto lines = drive(session, "org.velmar.test.Removed");
    int failed = 0;
    std::string output;
    for (const auto& line : lines) {
        output += line + "\n";
        if (line.starts_with("launched ")) failed += line.ends_with(" 0");
        if (line.starts_with("message ")) {
            auto message = nlohmann::json::parse(line.substr(8)).get<std::string>();
            EXPECT_NE(message.find("The clone couldn't be opened."), std::string::npos) << message;
            EXPECT_NE(message.find(removedProgram.string() + ": no such program"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(failed, 2) << output;
}

// While the original runs, a clone of a program that hands its start to its running instance by
// a way no session holds (the abstract socket namespace) opens in the original: the launch
// says so, by both names, and the clone's card does not say it runs.
TEST_F(DesktopClonesWithDaemon, AStartThatWentToTheRunningOriginalIsToldAndTheCloneIsNotShownRunning) {
    ASSERT_TRUE(eventually([&] { return fs::exists(paths.resolve("/Applications/Hand Over.app/Contents/Info.plist")); }))
        << "the daemon made no bundle of the fixture's entry";
    velmar::testing::DesktopSession session(root.path(), *user);
    session.start({"/usr/bin/python3", handingOver.string(), "abstract-socket"}, session.environment(),
                  root.path() / "original.log");
    const auto originalLog = home / ".velmar-fixture/abstract-socket/log";
    ASSERT_TRUE(eventually([&] { return fs::exists(originalLog); }, std::chrono::seconds(20)))
        << velmar::testing::readTextFile(root.path() / "original.log");

    const auto lines = drive(session, "org.velmar.test.HandOver");
    int told = 0, shownRunning = 0, launched = 0;
    std::string output;
    for (const auto& line : lines) {
        output += line + "\n";
        if (line.starts_with("launched ")) launched += line.ends_with(" 1");
        if (line.starts_with("status ")) shownRunning += line.ends_with(" running");
        if (line.starts_with("message ")) {
            auto message = nlohmann::json::parse(line.substr(8)).get<std::string>();
            EXPECT_NE(message.find("opened in the Hand Over that was already running"), std::string::npos) << message;
            told += message.find("Quit Hand Over") != std::string::npos;
        }
    }
    EXPECT_EQ(launched, 0) << output;
    EXPECT_EQ(told, 2) << output;
    EXPECT_EQ(shownRunning, 0) << output;
    // Both starts did reach the original.
    std::ifstream log(originalLog);
    int received = 0;
    for (std::string line; std::getline(log, line);) received += line.starts_with("received");
    EXPECT_EQ(received, 2);
}

}  // namespace
}  // namespace velmar::app
