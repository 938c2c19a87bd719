// Quitting a running application before it is uninstalled: asked to quit, it is gone within
// the five seconds; one that ignores the request is reported, and left running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/process/ProcessInfo.h"
#include "tests/helper/appuninstall/UninstallTestSupport.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using testing::UninstallFixture;

constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;
const std::string b = "com.example.Foo";

// A process of the owner running the bundle's executable with the arguments.
class RunningFixture {
public:
    RunningFixture(const fsys::path& executable, std::vector<std::string> arguments) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::setresgid(ownerGID, ownerGID, ownerGID) != 0 || ::setresuid(ownerUID, ownerUID, ownerUID) != 0) _exit(126);
            std::vector<char*> argv{const_cast<char*>(executable.c_str())};
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(executable.c_str(), argv.data());
            _exit(127);
        }
    }
    ~RunningFixture() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Whether it ended, reaped as it ends.
    bool hasEnded() {
        if (pid_ <= 0) return true;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class ApplicationTerminationTest : public ::testing::Test {
protected:
    ApplicationTerminationTest() {
        fixture_.configuration.isApplicationRunning = {};  // the real process test
        fixture_.configuration.gracefulApplicationTerminator = {};
        fixture_.rebuild();
    }
    fsys::path bundleRunning(const fsys::path& program) {
        const auto app = fixture_.plantApplication("Foo", b);
        const auto executable = app / "Contents/MacOS/Foo";
        fsys::copy_file(program, executable, fsys::copy_options::overwrite_existing);
        velmar::testing::chownTree(executable, ownerUID, ownerGID);
        fsys::permissions(executable, fsys::perms(0755));
        return executable;
    }
    // Waits, bounded, until the process table shows the process running the executable.
    static void waitUntilRunning(const fsys::path& executable) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            auto running = isApplicationRunningDefault(executable.parent_path().parent_path().parent_path(), ownerUID);
            if (running && *running) return;
            ::usleep(20'000);
        }
        ADD_FAILURE() << "the fixture did not start";
    }

    // Waits, bounded, until the process ignores the signal: the shell sets its trap only after
    // it has started, and a request sent before that would end it.
    static void waitUntilIgnoring(pid_t pid, int signal) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigIgn:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1u))
                    return;
            ::usleep(20'000);
        }
        ADD_FAILURE() << "the fixture did not start ignoring signal " << signal;
    }

    UninstallFixture fixture_{ownerUID, ownerGID};
};

TEST_F(ApplicationTerminationTest, ARunningApplicationAskedToQuitIsGoneWithinFiveSeconds) {
    const auto executable = bundleRunning("/bin/sleep");
    RunningFixture running(executable, {"60"});
    waitUntilRunning(executable);
    auto inspected = fixture_.engine().inspect((fixture_.applications() / "Foo.app").string(), b, false, [] { return false; });
    ASSERT_TRUE(inspected) << inspected.error().displayText();
    EXPECT_TRUE(inspected->isApplicationRunning);
    const auto started = std::chrono::steady_clock::now();
    auto terminated = fixture_.engine().terminateApplication({inspected->planID});
    EXPECT_TRUE(terminated) << terminated.error().displayText();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(running.hasEnded());
    // The plan stays for the execution.
    auto executed = fixture_.engine().execute({inspected->planID, {"application"},
                                               protocol::ApplicationUninstallDeletionMode::permanentlyDelete});
    EXPECT_TRUE(executed) << executed.error().displayText();
}

TEST_F(ApplicationTerminationTest, OneThatIgnoresTheRequestIsReportedAndKeepsRunning) {
    const auto executable = bundleRunning("/bin/sh");
    RunningFixture running(executable, {"-c", "trap '' TERM; while :; do sleep 0.1; done"});
    waitUntilRunning(executable);
    waitUntilIgnoring(running.pid(), SIGTERM);
    auto inspected = fixture_.engine().inspect((fixture_.applications() / "Foo.app").string(), b, false, [] { return false; });
    ASSERT_TRUE(inspected) << inspected.error().displayText();
    auto terminated = fixture_.engine().terminateApplication({inspected->planID});
    ASSERT_FALSE(terminated);
    EXPECT_EQ(terminated.error().code, HelperErrorCode::applicationRunning);
    EXPECT_EQ(terminated.error().message, "应用未能在 5 秒内正常退出。");
    EXPECT_FALSE(running.hasEnded());
    auto executed = fixture_.engine().execute({inspected->planID, {"application"},
                                               protocol::ApplicationUninstallDeletionMode::permanentlyDelete});
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().message, "应用仍在运行，请先正常退出后重试。");
}

TEST_F(ApplicationTerminationTest, AnApplicationStartedThroughItsScriptIsSeenRunningAndAskedToQuit) {
    // The bundle's executable is a script: what runs is the shell, given the script's path.
    const auto app = fixture_.plantApplication("Foo", b);
    const auto script = app / "Contents/MacOS/Foo";
    velmar::testing::writeTextFile(
        script, "#!/bin/sh\nsleep 60 </dev/null >/dev/null 2>&1 &\ntrap 'kill $!; exit 0' TERM\nwait\n", 0755);
    velmar::testing::chownTree(script, ownerUID, ownerGID);
    RunningFixture running(script, {});
    waitUntilRunning(script);
    auto inspected = fixture_.engine().inspect(app.string(), b, false, [] { return false; });
    ASSERT_TRUE(inspected) << inspected.error().displayText();
    EXPECT_TRUE(inspected->isApplicationRunning);
    auto terminated = fixture_.engine().terminateApplication({inspected->planID});
    EXPECT_TRUE(terminated) << terminated.error().displayText();
    EXPECT_TRUE(running.hasEnded());
}

// Waits, bounded, until the process runs the program (its exec done) and, where asked, shows
// the start it comes of.
void waitUntilExecuted(pid_t pid, const fsys::path& program, bool started = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        auto entry = process::readProcess(pid, {.dataFolders = true});
        if (entry && entry->executable == fsys::canonical(program) && (!started || entry->startedBundle)) return;
        ::usleep(20'000);
    }
    ADD_FAILURE() << "process " << pid << " did not start " << program;
}

TEST_F(ApplicationTerminationTest, AGeneratedApplicationsQuitLeavesTheUsersOwnShellAndPythonRunning) {
    // A bundle the sync made of an entry running "sh -c 'exec …/tool'": the tool is its
    // program, another executable of its package is not told apart, the shell is nobody's.
    const auto tool = fixture_.root().path() / "opt/tool/bin/tool";
    const auto update = fixture_.root().path() / "opt/tool/bin/tool-update";
    for (const auto& copy : {tool, update}) {
        fsys::create_directories(copy.parent_path());
        fsys::copy_file("/bin/sleep", copy);
        fsys::permissions(copy, fsys::perms(0755));
    }
    const auto bundle = fixture_.applications() / "Tool.app";
    desktop::GeneratedBundleInfo info{"tool.desktop", "/usr/share/applications/tool.desktop", "00ff", {fsys::canonical(tool)},
                                      desktop::OwningPackage{"dpkg", "tool", "1.0"}};
    info.packagePrograms = {fsys::canonical(update)};
    plist::Dictionary dictionary{{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", "desktop.tool"},
                                 {"CFBundleName", "Tool"}, {"CFBundleExecutable", "tool"}};
    dictionary.emplace(desktop::generatedBundleKey, info.toPropertyList());
    testing::writeInfoPlist(bundle / "Contents/Info.plist", dictionary);
    velmar::testing::writeTextFile(bundle / desktop::generatedEntryFile,
                                   "[Desktop Entry]\nType=Application\nName=Tool\nExec=sh -c \"exec " + tool.string() + "\"\n");
    const auto marker = std::string(process::startedBundleVariable) + "=" + fsys::canonical(bundle).string();

    RunningFixture program(tool, {"60"});
    // The start's own shell, before its exec, and a shell it started in turn: the user's.
    RunningFixture start("/usr/bin/env", {marker, "/bin/sh", "-c",
                                          std::string("export ") + process::startedProcessVariable +
                                              "=$$; exec /bin/sh -c 'while :; do sleep 1; done'"});
    RunningFixture startedInTurn("/usr/bin/env", {marker, std::string(process::startedProcessVariable) + "=1", "/bin/sh",
                                                  "-c", "while :; do sleep 1; done"});
    RunningFixture updater(update, {"60"});
    RunningFixture shell("/bin/sh", {"-c", "while :; do sleep 1; done"});
    RunningFixture python("/usr/bin/python3", {"-c", "import time; time.sleep(60)"});
    waitUntilExecuted(program.pid(), tool);
    waitUntilExecuted(start.pid(), "/bin/sh", true);
    waitUntilExecuted(startedInTurn.pid(), "/bin/sh", true);
    waitUntilExecuted(updater.pid(), update);
    waitUntilExecuted(shell.pid(), "/bin/sh");
    waitUntilExecuted(python.pid(), "/usr/bin/python3");

    auto inspected = fixture_.engine().inspect(bundle.string(), "desktop.tool", false, [] { return false; });
    ASSERT_TRUE(inspected) << inspected.error().displayText();
    EXPECT_TRUE(inspected->isApplicationRunning);
    EXPECT_TRUE(inspected->isApplicationPossiblyRunning);
    auto terminated = fixture_.engine().terminateApplication({inspected->planID});
    EXPECT_TRUE(terminated) << terminated.error().displayText();
    EXPECT_TRUE(program.hasEnded());
    EXPECT_TRUE(start.hasEnded());
    // The user's own shell and Python, what the start started in turn, and the program it
    // cannot tell, run on.
    EXPECT_FALSE(startedInTurn.hasEnded());
    EXPECT_FALSE(shell.hasEnded());
    EXPECT_FALSE(python.hasEnded());
    EXPECT_FALSE(updater.hasEnded());
}

}  // namespace
}  // namespace velmar::helper
