// The installed application against the real daemon, started by the test account on a
// display with a tray: as the user starts it from its desktop entry, from the autostart entry it writes (into the
// tray), and again while it lives in the tray. It is set-group-ID to its group: the daemon
// serves it, and only its connector holds the group, which no program it starts gets.
// A copy the user makes of it runs, but the daemon does not serve it. Its command line makes
// it load none of the user's code, and another user cannot end it. Replaced by an upgrade while
// it runs, it offers to restart, and the restarted one is served.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "app/desktop/DesktopEntry.h"
#include "app/services/LoginItemService.h"
#include "platform/ipc/ApplicationGroup.h"
#include "tests/helper/service/DaemonFixture.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.rfind(')') == std::string::npos) return 0;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// The processes below `ancestor` whose command line holds the text.
std::vector<pid_t> descendantsRunning(pid_t ancestor, const std::string& text) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "cmdline");
        const std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (commandLine.find(text) == std::string::npos) continue;
        for (pid_t pid = parentOf(std::stoi(name)); pid > 1; pid = parentOf(pid))
            if (pid == ancestor) found.push_back(std::stoi(name));
    }
    return found;
}

// A line of a process's status ("Seccomp:", say), without its name.
std::string statusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return line.substr(field.size());
    return {};
}

// Every entry of a folder that any process opens or reads, from the watch's start on.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS) < 0)
            throw std::runtime_error("cannot watch " + folder.string());
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The names met so far, once each ("." for the folder itself).
    std::set<std::string> touched() {
        alignas(inotify_event) char buffer[8192];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                touched_.insert(event->len > 0 ? std::string(event->name) : std::string("."));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return touched_;
    }

private:
    int fd_;
    std::set<std::string> touched_;
};

// The installed application run as the user by a command line, in a mount namespace where
// `home` (shared with the daemon) lies over the user's home; what it writes to standard
// error is kept.
class StartedApplication {
public:
    // `temporary`, when given, lies over /tmp.
    StartedApplication(const TestUser& user, const fs::path& home, const std::vector<std::string>& environment,
                       const std::vector<std::string>& commandLine, const fs::path& temporary = {}) {
        int error[2];
        if (::pipe2(error, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> command{"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                         "mount --bind \"$1\" \"$2\" && { [ -z \"$4\" ] || mount --bind \"$4\" /tmp; } && "
                                         "user=$3 && shift 4 && "
                                         "exec /usr/sbin/runuser -u \"$user\" -- /usr/bin/env \"$@\"",
                                         "sh", home.string(), user.home.string(), user.name, temporary.string()};
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), commandLine.begin(), commandLine.end());
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(error[1], STDERR_FILENO);
            ::dup2(error[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (auto& word : command) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(error[1]);
        output_ = error[0];
        ::fcntl(output_, F_SETFL, O_NONBLOCK);
    }
    ~StartedApplication() {
        if (child_ <= 0) return;
        if (auto pid = programPid(); pid > 0) ::kill(pid, SIGTERM);
        if (!exitedWithin(10s)) {
            ::kill(child_, SIGKILL);
            waitForExit(child_);
        }
        ::close(output_);
    }

    // Waits until a line of its output holds the text.
    bool printed(const std::string& text, std::chrono::milliseconds limit = 60s) {
        for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
            read();
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string output() {
        read();
        return text_;
    }
    // The exit status, once the command has ended within the limit.
    std::optional<int> exitStatus(std::chrono::milliseconds limit) {
        if (!exitedWithin(limit)) return std::nullopt;
        return status_;
    }
    // The process of the application itself (below the namespace's shell and runuser).
    pid_t programPid() const {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code error;
            auto exe = fs::read_symlink(entry.path() / "exe", error);
            if (error || exe.filename() != "Velmar") continue;
            // Not its connector, a fork of it.
            if (fs::read_symlink("/proc/" + std::to_string(parentOf(std::stoi(name))) + "/exe", error).filename() ==
                "Velmar")
                continue;
            for (pid_t pid = std::stoi(name); pid > 1;) {
                if (pid == child_) return std::stoi(name);
                pid = parentOf(pid);
            }
        }
        return -1;
    }

private:
    void read() {
        char buffer[4096];
        for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) > 0;) text_.append(buffer, std::size_t(got));
    }
    bool exitedWithin(std::chrono::milliseconds limit) {
        if (ended_) return true;
        for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
                ended_ = true;
                child_ = -1;
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    pid_t child_ = -1;
    int output_ = -1;
    std::string text_;
    bool ended_ = false;
    int status_ = -1;
};

// The session the application starts in: by default with its runtime folder and the machine's
// /tmp.
struct Session {
    bool runtimeFolder = true;
    fs::path temporary;  // lies over /tmp when given
};

class ApplicationStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        user = testUser();
        ASSERT_TRUE(user) << missingTestUser;
        ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on a display (with-tray-host)";
        installHelperComponents(root.path());
        // The application, then its owner and mode, as a whole install puts them.
        for (const char* component : {"application", "application-group"}) {
            auto installed = runCommand({VELMAR_CMAKE_COMMAND, "--install", VELMAR_BUILD_FOLDER, "--component", component},
                                        {"DESTDIR=" + root.path().string()});
            ASSERT_EQ(installed.status, 0) << installed.standardError;
        }
        application = paths.resolve("/Applications/Velmar.app/Contents/MacOS/Velmar");
        home = root.path() / "home";
        giveLastingHomeToDaemon(paths, *user, home);
        signInstalledDaemon(paths);  // the application checks the daemon it finds installed
        runtime = home / ".runtime";
        fs::create_directories(runtime);
        ASSERT_EQ(::chown(runtime.c_str(), user->uid, user->gid), 0);
        fs::permissions(runtime, fs::perms::owner_all);
        daemon = std::make_unique<RunningDaemon>(paths);
    }

    std::unique_ptr<StartedApplication> start(std::vector<std::string> commandLine,
                                              std::vector<std::string> environment = {}, const Session& session = {}) {
        environment.insert(environment.end(),
                           {"DISPLAY=" + std::string(std::getenv("DISPLAY")), "QT_QPA_PLATFORM=xcb",
                            "HOME=" + user->home.string(), "VELMAR_SYSTEM_ROOT=" + root.path().string()});
        if (session.runtimeFolder) environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        return std::make_unique<StartedApplication>(*user, home, environment, commandLine, session.temporary);
    }

    // A folder of the user's offering their own code to the application (as it sees it, in
    // the user's home): the platform plugin probe, which would ask the connector for the
    // daemon and report to `pluginReport`; a style sheet; a program to put before the
    // browser engine's renderer.
    fs::path offerUsersCode() {
        const fs::path offered = home / "offered";
        fs::create_directories(offered);
        fs::copy_file(VELMAR_PLATFORM_PLUGIN_PROBE, offered / "libvelmarprobe.so");
        writeTextFile(offered / "offered.qss", "QWidget { color: red; }\n");
        writeTextFile(offered / "prefix", "#!/bin/sh\nexec \"$@\"\n", 0755);
        chownTree(offered, user->uid, user->gid);
        return user->home / "offered";
    }
    // Where the probe reports, as the application sees it, and its environment.
    fs::path pluginReport() const { return user->home / "plugin-report"; }
    std::vector<std::string> pluginProbeEnvironment() const {
        return {"VELMAR_PRELOAD_SOCKET=" + paths.socketPath("com.ostry.velma.helper").string(),
                "VELMAR_PRELOAD_REPORT=" + pluginReport().string(),
                "VELMAR_PRELOAD_PROGRAM=" + fs::canonical(application).string()};
    }

    // The real, effective, saved and file-system groups of a process.
    static std::string groupsOf(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Gid:")) return line.substr(4);
        return {};
    }
    std::string expectedGroups() const {
        const std::string own = std::to_string(user->gid);
        return "\t" + own + "\t" + own + "\t" + own + "\t" + own;
    }

    // The user's session bus in the runtime folder, ended with the test: what it starts (the
    // accessibility bus among it) keeps its sockets there, which the application sees too.
    void startSessionBus() {
        auto started = runCommand({"/usr/sbin/runuser", "-u", user->name, "--", "/usr/bin/env",
                                   "XDG_RUNTIME_DIR=" + runtime.string(), "dbus-daemon", "--session", "--fork",
                                   "--print-pid=1", "--address=unix:path=" + (runtime / "bus").string()});
        ASSERT_EQ(started.status, 0) << started.standardError;
        sessionBus = std::stoi(started.standardOutput);
        busAddress = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "bus").string();
    }
    void TearDown() override {
        if (sessionBus > 0) ::kill(sessionBus, SIGTERM);
    }
    // A step of the screen reader, on the session bus.
    CommandResult reader(const std::vector<std::string>& step) {
        std::vector<std::string> command{"/usr/sbin/runuser", "-u", user->name, "--", "/usr/bin/env", busAddress,
                                         "DISPLAY=" + std::string(std::getenv("DISPLAY")), "/usr/bin/python3",
                                         VELMAR_SCREEN_READER};
        command.insert(command.end(), step.begin(), step.end());
        return runCommand(command);
    }

    TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<TestUser> user;
    fs::path application, home, runtime;
    std::unique_ptr<RunningDaemon> daemon;
    pid_t sessionBus = -1;
    std::string busAddress;
};

TEST_F(ApplicationStartTest, TheInstalledApplicationIsServedAsTheUserStartsIt) {
    struct stat status {};
    ASSERT_EQ(::stat(application.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, *ipc::applicationGroupID());
    EXPECT_EQ(status.st_mode & 07777, 02755u);

    // From the applications menu: the command line of the desktop entry the package installs,
    // whose program lies below the test's root.
    auto installed = runCommand({VELMAR_CMAKE_COMMAND, "--install", VELMAR_BUILD_FOLDER, "--component", "desktop"},
                                {"DESTDIR=" + root.path().string()});
    ASSERT_EQ(installed.status, 0) << installed.standardError;
    auto entry = app::DesktopEntry::read(root.path() / "usr/share/applications/com.ostry.velma.desktop");
    ASSERT_TRUE(entry);
    auto commandLine = entry->commandLine(QUrl(), "C");
    ASSERT_TRUE(commandLine);
    if (commandLine->back().empty()) commandLine->pop_back();
    ASSERT_EQ(commandLine->size(), 1u);
    EXPECT_EQ(root.path() / fs::path(commandLine->front()).relative_path(), application);

    auto started = start({application.string()});
    EXPECT_TRUE(started->printed("daemon validated: ready")) << started->output();
    EXPECT_EQ(groupsOf(started->programPid()), expectedGroups());
}

// The daemon stops while the application runs and nothing asks it anything: the application
// hears of its end at once and finds it not running; started again, it is found and served.
TEST_F(ApplicationStartTest, TheApplicationFollowsTheDaemonStoppingAndStartingAgain) {
    auto started = start({application.string()});
    ASSERT_TRUE(started->printed("daemon validated: ready")) << started->output();

    daemon.reset();
    ASSERT_TRUE(started->printed("daemon validated: not ready", 30s)) << started->output();

    const auto ready = started->output().rfind("daemon validated: ready");
    daemon = std::make_unique<RunningDaemon>(paths);
    EXPECT_TRUE(eventually([&] { return started->output().find("daemon validated: ready", ready + 1) != std::string::npos; },
                           30s))
        << started->output();
}

TEST_F(ApplicationStartTest, FromItsAutostartEntryIntoTheTrayAndStartedAgainFromThere) {
    // The entry the application writes for itself, with its own path.
    QTemporaryDir autostart;
    ASSERT_TRUE(app::XdgAutostartLoginItemService(QString::fromStdString(application.string()), autostart.path())
                    .registerItem());
    auto entry = app::DesktopEntry::read(autostart.filePath("com.ostry.velma.desktop").toStdString());
    ASSERT_TRUE(entry);
    auto commandLine = entry->commandLine(QUrl(), "C");
    ASSERT_TRUE(commandLine);
    if (commandLine->back().empty()) commandLine->pop_back();
    EXPECT_EQ(*commandLine, (std::vector<std::string>{application.string(), "--autostart"}));

    auto started = start(*commandLine);
    EXPECT_TRUE(started->printed("daemon validated: ready")) << started->output();
    EXPECT_EQ(groupsOf(started->programPid()), expectedGroups());

    // Started again while it lives in the tray: the running one comes forward and the new
    // one ends; the running one is still served.
    auto again = start({application.string()});
    EXPECT_EQ(again->exitStatus(30s), std::optional(0)) << again->output();
    EXPECT_GT(started->programPid(), 0);
}

TEST_F(ApplicationStartTest, ACopyTheUserMakesRunsButIsNotServed) {
    const fs::path copies = home / "copies";
    fs::create_directories(copies);
    ASSERT_EQ(::chown(copies.c_str(), user->uid, user->gid), 0);
    auto copied = runCommand({"/usr/sbin/runuser", "-u", user->name, "--", "/bin/cp", "-r",
                              paths.resolve("/Applications/Velmar.app").string(), copies.string()});
    ASSERT_EQ(copied.status, 0) << copied.standardError;
    // The copy is reached through the home the application sees.
    auto started = start({(user->home / "copies/Velmar.app/Contents/MacOS/Velmar").string()});
    EXPECT_TRUE(started->printed("daemon validated: not ready")) << started->output();
    EXPECT_EQ(started->output().find("daemon validated: ready"), std::string::npos) << started->output();
}

// Options of the toolkit on the command line that would load the user's plugins or files: the
// application starts as ever and loads nothing of the user's; the plugin, had it been loaded,
// would have asked the connector for the daemon.
TEST_F(ApplicationStartTest, ItsCommandLineLoadsNothingOfTheUsers) {
    const fs::path offered = offerUsersCode();
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases{
        {"a platform plugin of the user's", {"-platformpluginpath", offered.string(), "-platform", "velmarprobe"}},
        {"the same with two dashes", {"--platformpluginpath", offered.string(), "--platform", "velmarprobe"}},
        {"a plugin folder for the platform the environment names", {"-platformpluginpath", offered.string()}},
        {"a style sheet", {"-stylesheet", (offered / "offered.qss").string()}},
        {"a style sheet in one argument", {"-stylesheet=" + (offered / "offered.qss").string()}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        FolderWatch watch(home / "offered");
        std::vector<std::string> commandLine{application.string()};
        commandLine.insert(commandLine.end(), each.options.begin(), each.options.end());
        auto started = start(commandLine, pluginProbeEnvironment());
        EXPECT_TRUE(started->printed("daemon validated: ready")) << started->output();
        started.reset();
        EXPECT_EQ(watch.touched(), std::set<std::string>{});
        EXPECT_FALSE(fs::exists(home / "plugin-report")) << readTextFile(home / "plugin-report");
        fs::remove(home / "plugin-report");
    }
}

// The GL driver keeps compiled shaders (machine code, for the software renderer on this display)
// in a cache of the user's and links an entry into the process on a hit. The application draws
// with GL from its start: in secure mode it opens neither the cache a variable names nor the
// one in the user's cache folder, so a poisoned entry there is never linked.
TEST_F(ApplicationStartTest, TheGLDriversShaderCacheOfTheUserIsNeverOpened) {
    const std::vector<fs::path> caches{home / "offered-cache/mesa_shader_cache", home / ".cache/mesa_shader_cache"};
    for (const auto& cache : caches) {
        writeTextFile(cache / "index", std::string(1024, '\0'));
        writeTextFile(cache / "0b/poisoned", "\x7f" "ELF poisoned shader");
        chownTree(cache.parent_path(), user->uid, user->gid);
    }
    std::vector<std::unique_ptr<FolderWatch>> watches;
    for (const auto& cache : caches) watches.push_back(std::make_unique<FolderWatch>(cache));
    auto started = start({application.string()}, {"MESA_SHADER_CACHE_DIR=" + (user->home / "offered-cache").string(),
                                                   "MESA_GLSL_CACHE_DIR=" + (user->home / "offered-cache").string(),
                                                   "MESA_SHADER_CACHE_DISABLE=false", "MESA_GLSL_CACHE_DISABLE=false"});
    EXPECT_TRUE(started->printed("daemon validated: ready")) << started->output();
    started.reset();
    for (std::size_t i = 0; i < caches.size(); ++i) {
        EXPECT_EQ(watches[i]->touched(), std::set<std::string>{}) << caches[i];
        std::set<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(caches[i]))
            entries.insert(entry.path().lexically_relative(caches[i]).string());
        EXPECT_EQ(entries, (std::set<std::string>{"index", "0b", "0b/poisoned"})) << caches[i];
    }
}

// Without a runtime folder (su, ssh, cron) the single-instance socket is not looked for in the
// shared temporary folder: another user's socket there, answering as a running Velmar would,
// and the runtime folder another user made there in the user's name change nothing.
TEST_F(ApplicationStartTest, AnotherUsersSocketAndFolderInTheTemporaryFolderChangeNothing) {
    auto other = secondTestUser();
    ASSERT_TRUE(other);
    const fs::path temporary = root.path() / "tmp";
    fs::create_directories(temporary);
    fs::permissions(temporary, fs::perms(01777));
    const fs::path runtimeInTemporary = temporary / ("runtime-" + user->name);
    fs::create_directories(runtimeInTemporary);
    fs::permissions(runtimeInTemporary, fs::perms::owner_all);
    ASSERT_EQ(::chown(runtimeInTemporary.c_str(), other->uid, other->gid), 0);
    const auto listening = listenAsUser(*other, temporary / "velmar-main-window");
    std::atomic<int> asked = 0;
    std::atomic<bool> done = false;
    std::thread answering([&] {
        while (!done) {
            velmar::fs::UniqueFd peer(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            ++asked;
            (void)!::write(peer.get(), "ok\n", 3);
        }
    });
    struct Join {
        std::thread& thread;
        std::atomic<bool>& done;
        ~Join() {
            done = true;
            thread.join();
        }
    } join{answering, done};

    const Session session{.runtimeFolder = false, .temporary = temporary};
    auto started = start({application.string()}, {}, session);
    EXPECT_TRUE(started->printed("daemon validated: ready")) << started->output();
    // Its own socket, in a folder of the user's alone, still brings it forward.
    auto again = start({application.string()}, {}, session);
    EXPECT_EQ(again->exitStatus(30s), std::optional(0)) << again->output();
    EXPECT_GT(started->programPid(), 0);
    EXPECT_EQ(asked, 0);
}

// A screen reader on the user's session bus. The installed program runs in secure mode, where
// the D-Bus library reads no environment: it finds the bus itself, so the reader meets it,
// names and uses its controls (a menu's items among them), reads a website clone's page,
// follows its link to a new tab with Return and closes the tab by key and by its close button.
// The browser engine's switches on the command line, and the variable that would turn its
// sandbox off, take no effect: the renderer runs sandboxed and without the user's program
// before it.
TEST_F(ApplicationStartTest, AScreenReaderReadsAndUsesTheInstalledApplication) {
    if (!fs::exists("/usr/lib/python3/dist-packages/pyatspi"))
        GTEST_SKIP() << "python3-pyatspi is not installed (scripts/install-deps adds it)";
    ASSERT_NO_FATAL_FAILURE(startSessionBus());
    auto enabled = reader({"enable"});
    ASSERT_EQ(enabled.status, 0) << enabled.standardOutput << enabled.standardError;

    const fs::path offered = offerUsersCode();
    FolderWatch watch(home / "offered");
    auto started = start({application.string(), "--webEngineArgs", "--no-sandbox",
                          "--renderer-cmd-prefix=" + (offered / "prefix").string()},
                         {busAddress, "QTWEBENGINE_DISABLE_SANDBOX=1", "__GLX_VENDOR_LIBRARY_NAME=mesa",
                          "__GLX_FORCE_VENDOR_LIBRARY_0=mesa", "__GLX_FORCE_VENDOR_LIBRARY_1=mesa"});
    ASSERT_TRUE(started->printed("daemon validated: ready")) << started->output();
    auto read = reader({"read"});
    EXPECT_EQ(read.status, 0) << read.standardOutput << read.standardError << started->output();
    EXPECT_NE(read.standardOutput.find("add menu read and used"), std::string::npos) << read.standardOutput;
    EXPECT_NE(read.standardOutput.find("page read"), std::string::npos) << read.standardOutput;
    EXPECT_NE(read.standardOutput.find("tab closed with its close button"), std::string::npos) << read.standardOutput;

    EXPECT_EQ(watch.touched(), std::set<std::string>{});
    const auto renderers = descendantsRunning(started->programPid(), "--type=renderer");
    EXPECT_FALSE(renderers.empty());
    // The engine writes its processes' titles over their first environment, so what reached
    // them is not read here: the variables removed are shown in the shell's tests.
    for (pid_t renderer : renderers) EXPECT_EQ(statusField(renderer, "Seccomp:"), "\t2") << renderer;
}

// A reinstall replaces the installed program while the application runs, as dpkg does: the new
// file renamed onto the old one's path. The daemon serves only the program as installed, so the
// running application, its program replaced, cannot open a clone: Open says that Velmar was
// reinstalled (the same version: not "updated") and offers to restart it; restarted, it is the
// installed program again, keeps its clones and opens the clone.
TEST_F(ApplicationStartTest, AfterAReinstallOpenOnACloneOffersTheRestartThatOpensIt) {
    if (!fs::exists("/usr/lib/python3/dist-packages/pyatspi"))
        GTEST_SKIP() << "python3-pyatspi is not installed (scripts/install-deps adds it)";
    ASSERT_TRUE(fs::exists("/usr/share/applications/l3afpad.desktop")) << "l3afpad is missing: scripts/install-deps installs it";
    // A clone of a desktop program, made by the store against this daemon before Velmar starts.
    const fs::path entries = paths.resolve("/usr/share/applications");
    fs::create_directories(entries);
    fs::copy_file("/usr/share/applications/l3afpad.desktop", entries / "l3afpad.desktop");
    daemon.reset();
    daemon = std::make_unique<RunningDaemon>(paths);
    // The daemon makes the entry's bundle at its start.
    ASSERT_TRUE(eventually([&] { return fs::exists(paths.resolve("/Applications/L3afpad.app/Contents/Info.plist")); }, 60s));
    const fs::path driver = installSignedApp(paths, "VelmarKit", VELMAR_STORE_DESKTOP_CLONE_DRIVER, {"com.ostry.velmakit"});
    const fs::path stateFile = user->home / "Library/Application Support/Velmar/state-v1.json";
    fs::create_directories(home / "Library/Application Support/Velmar");
    chownTree(home / "Library", user->uid, user->gid);
    {
        StartedApplication made(*user, home,
                                {"DISPLAY=" + std::string(std::getenv("DISPLAY")), "QT_QPA_PLATFORM=offscreen",
                                 "HOME=" + user->home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                 "VELMAR_SYSTEM_ROOT=" + root.path().string()},
                                {driver.string(), "--create-only", stateFile.string(), "desktop.l3afpad"});
        ASSERT_EQ(made.exitStatus(180s), std::optional(0)) << made.output();
        ASSERT_NE(made.output().find("created desktop.l3afpad"), std::string::npos) << made.output();
    }

    ASSERT_NO_FATAL_FAILURE(startSessionBus());
    ASSERT_EQ(reader({"enable"}).status, 0);

    auto started = start({application.string()}, {busAddress});
    ASSERT_TRUE(started->printed("daemon validated: ready")) << started->output();
    const pid_t program = started->programPid();
    ASSERT_GT(program, 0);

    // The reinstall: the same program written beside the installed one and renamed onto it.
    const fs::path upgraded = application.string() + ".dpkg-new";
    ASSERT_EQ(runCommand({"/bin/cp", "-a", application.string(), upgraded.string()}).status, 0);
    fs::rename(upgraded, application);
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(program) + "/exe").filename(), "Velmar (deleted)");

    auto opened = reader({"open-clone", "L3afpad 1 Clone"});
    EXPECT_EQ(opened.status, 0) << opened.standardOutput << opened.standardError << started->output();
    EXPECT_NE(opened.standardOutput.find("restart prompt shown: Velmar Was Reinstalled"), std::string::npos)
        << opened.standardOutput << started->output();
    EXPECT_NE(opened.standardOutput.find("restart pressed"), std::string::npos) << opened.standardOutput;

    // The same process, now the installed program, served again with the state it had.
    ASSERT_TRUE(eventually(
        [&] {
            std::error_code error;
            auto exe = fs::read_symlink("/proc/" + std::to_string(program) + "/exe", error);
            return !error && exe.filename() == "Velmar";
        },
        30s))
        << started->output();
    const auto before = started->output().find("daemon validated: ready");
    ASSERT_TRUE(eventually([&] { return started->output().find("daemon validated: ready", before + 1) != std::string::npos; },
                           60s))
        << started->output();
    EXPECT_EQ(groupsOf(program), expectedGroups());

    // The clone's program: l3afpad working with the data below a clone's folder, in a clone's
    // runtime folder of this test's (another test's clones, running beside it, are left alone).
    auto clonesOfL3afpad = [&] {
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code error;
            if (fs::read_symlink(entry.path() / "exe", error).filename() != "l3afpad") continue;
            std::ifstream environment(entry.path() / "environ");
            const std::string variables((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
            if (variables.find("/Velmar/Clones/") != std::string::npos &&
                variables.find("XDG_RUNTIME_DIR=" + runtime.string() + "/velmar-clones/") != std::string::npos)
                found.push_back(std::stoi(name));
        }
        return found;
    };
    auto again = reader({"open-clone", "L3afpad 1 Clone"});
    EXPECT_EQ(again.status, 0) << again.standardOutput << again.standardError << started->output();
    EXPECT_EQ(again.standardOutput.find("restart prompt shown"), std::string::npos) << again.standardOutput;
    std::vector<pid_t> clones;
    EXPECT_TRUE(eventually([&] { return !(clones = clonesOfL3afpad()).empty(); }, 30s)) << started->output();
    for (pid_t clone : clones) ::kill(clone, SIGTERM);
}

}  // namespace
}  // namespace velmar::testing
