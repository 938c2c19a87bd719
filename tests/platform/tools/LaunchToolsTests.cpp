/*
 * Starts programs through the open and launchctl tools and checks what those programs saw of
 * themselves. Most of the programs are small shell scripts in bundles that write key=value lines
 * to a report file, which the test waits for and then picks apart. The report is written under a
 * temporary name and renamed, so a test that finds it reads it whole. Scripts that linger after
 * reporting have to be ended by the test, using the pid in their report. The bootout tests go the
 * other way: they start a process themselves and check whether launchctl stops it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/plist/PropertyList.h"
#include "platform/tools/launchctl/UserSession.h"
#include "tests/platform/tools/ToolTestSupport.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {
namespace {

// Writes what the program sees of itself to the file named by its first argument, then
// lingers as a detached program would.
constexpr char reportingScript[] =
    "out=\"$1\"; shift\n"
    "{ echo \"pid=$$\"; echo \"ppid=$PPID\"; echo \"argv0=$0\"; echo \"uid=$(id -u)\"; echo \"home=$HOME\";\n"
    "  echo \"user=$USER\"; echo \"root=$VELMAR_SYSTEM_ROOT\"; echo \"display=$DISPLAY\"; echo \"secret=$SECRET\";\n"
    "  echo \"lang=$LANG\"; echo \"xauthority=$XAUTHORITY\";\n"
    "  for argument in \"$@\"; do echo \"arg=$argument\"; done; } > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n"
    "exec sleep 5\n";

// Gives the first line that begins with the key and an equals sign, so "pid" does not match
// "ppid=1". An empty value and an absent line stay distinct: "secret=" gives an empty string, no
// such line gives "<missing>".
std::string valueOf(const std::string& report, const std::string& key) {
    for (const auto& line : linesOf(report)) {
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return "<missing>";
}

// Keeps the arguments in order, empty ones included: the line "arg=" gives an empty string. The
// line "argv0=..." is passed over because its fourth character is not an equals sign.
std::vector<std::string> argumentsOf(const std::string& report) {
    std::vector<std::string> arguments;
    for (const auto& line : linesOf(report)) {
        if (line.starts_with("arg=")) arguments.push_back(line.substr(4));
    }
    return arguments;
}

// The lingering program is ended when the test is done with it.
void endProgram(const std::string& report) {
    // The script ends with exec, so the pid it reported is now that of sleep. A report without a
    // pid makes stoi throw.
    auto pid = std::stoi(valueOf(report, "pid"));
    // To kill, 0 means the caller's own process group and -1 every process it may signal, so only
    // a pid above 1 is used.
    if (pid > 1) ::kill(pid, SIGKILL);
}

TEST(OpenToolTest, StartsTheBundleExecutableDetachedWithItsArguments) {
    TemporaryFolder folder;
    auto bundle = makeScriptBundle(folder.path(), "Fixture App.app", reportingScript);
    auto report = folder.path() / "report";

    // The script shifts the report path away, so the arguments it lists begin at the token. "a b"
    // and the empty argument would be split or lost if the command line passed through a shell on
    // the way.
    auto result =
        runTool("open", {"-n", "-a", bundle.string(), "--args", report.string(), "--velmar-launch-token", "a b", ""});
    ASSERT_EQ(result.status, 0) << result.standardError;
    auto text = waitForFile(report);
    ASSERT_TRUE(text);
    // The program lingers; our pipes were not handed to it, so open returned while it ran.
    EXPECT_EQ(::kill(std::stoi(valueOf(*text, "pid")), 0), 0) << "open waited for the program's end";
    // The shell sets PPID when it starts, so 1 shows that the program no longer belonged to its
    // launcher by then.
    EXPECT_EQ(valueOf(*text, "ppid"), "1");
    EXPECT_EQ(valueOf(*text, "argv0"), (bundle / "Contents/MacOS/Script").string());
    EXPECT_EQ(argumentsOf(*text), (std::vector<std::string>{"--velmar-launch-token", "a b", ""}));
    endProgram(*text);
}

// A clone's program sees folders of its own for settings, data, caches and state (named through
// its home, by short paths), with the desktop's look linked in from the user's, and none of the
// original's settings.
TEST(OpenToolTest, AClonesProgramGetsDataFoldersOfItsOwn) {
    TemporaryFolder folder;
    const auto home = folder.path() / "home";
    // Each of these folders stands for one rule checked below: gtk-3.0 and fonts are linked into
    // the clone's data, editor stays out, and dconf is not linked.
    writeTextFile(home / ".config/gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Adwaita-dark\n");
    writeTextFile(home / ".config/editor/settings.conf", "original\n");
    std::filesystem::create_directories(home / ".config/dconf");
    std::filesystem::create_directories(home / ".local/share/fonts");
    constexpr char environmentScript[] =
        "out=\"$1\"\n"
        "{ echo \"config=$XDG_CONFIG_HOME\"; echo \"data=$XDG_DATA_HOME\"; echo \"cache=$XDG_CACHE_HOME\";\n"
        "  echo \"state=$XDG_STATE_HOME\"; echo \"clone=$VELMAR_CLONE_DATA\"; } > \"$out.tmp\"\n"
        "mv \"$out.tmp\" \"$out\"\n";
    // The folder is named with a c and the same digits that end the bundle identifier below. The
    // clone's data is expected in UserData, beside Clone.app.
    const auto cloneFolder = home / "Library/Application Support/Velmar/Clones/c0123456789abcdef";
    auto clone = makeScriptBundle(cloneFolder, "Clone.app", environmentScript);
    // Written over the bundle's own Info.plist to give it a clone's identifier. CFBundleExecutable
    // has to go on naming Script, the file the fixture made.
    ASSERT_TRUE(plist::writeXmlFileAtomically(
        clone / "Contents/Info.plist",
        plist::Value(plist::Dictionary{{"CFBundleExecutable", "Script"},
                                       {"CFBundleIdentifier", "com.ostry.velma.clone.0123456789abcdef"}})));
    auto original = makeScriptBundle(folder.path(), "Editor.app", environmentScript);

    std::filesystem::create_directories(folder.path() / "tmp");
    // HOME points into the temporary folder, so the user's folders that the clone links to are the
    // ones made above.
    const std::vector<std::string> environment{"HOME=" + home.string(), "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                                               "TMPDIR=" + (folder.path() / "tmp").string()};
    auto cloneReport = folder.path() / "clone-report";
    ASSERT_EQ(runTool("open", {"-n", "-a", clone.string(), "--args", cloneReport.string()}, environment).status, 0);
    auto text = waitForFile(cloneReport);
    ASSERT_TRUE(text);
    const auto userData = cloneFolder / "UserData";
    EXPECT_EQ(valueOf(*text, "clone"), userData.string());
    for (const auto& [variable, folder] : {std::pair("config", ".config"), std::pair("data", ".local/share"),
                                           std::pair("cache", ".cache"), std::pair("state", ".local/state")}) {
        // The variables may name the folders by a shorter path, so the places are compared, not
        // the text. canonical throws for a path that does not exist, so each folder must already
        // have been made.
        EXPECT_EQ(std::filesystem::canonical(valueOf(*text, variable)), std::filesystem::canonical(userData / folder));
        // A Unix socket path on Linux has 108 bytes with its ending null. A folder of 79
        // characters leaves 27 for a name after the slash: 79 + 1 + 27 + 1 = 108.
        EXPECT_LT(valueOf(*text, variable).size(), 80u) << "a socket below it would not fit";
    }
    struct stat status {};
    ASSERT_EQ(::stat(userData.c_str(), &status), 0);
    // Only the owner may enter the clone's data.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // The link names the user's folder by its full path. read_symlink throws if a real folder
    // stands here, so a copied folder fails too.
    EXPECT_EQ(std::filesystem::read_symlink(userData / ".config/gtk-3.0"), home / ".config/gtk-3.0");
    EXPECT_EQ(std::filesystem::read_symlink(userData / ".local/share/fonts"), home / ".local/share/fonts");
    // The clone's settings service writes a database of its own: the user's folder is not linked in.
    EXPECT_FALSE(std::filesystem::is_symlink(userData / ".config/dconf"));
    EXPECT_FALSE(std::filesystem::exists(userData / ".config/editor"));

    // Started again, nothing of what the clone has made is replaced.
    std::filesystem::remove(userData / ".config/gtk-3.0");
    writeTextFile(userData / ".config/gtk-3.0/settings.ini", "its own\n");
    // Without this, the wait after the second start would be met by the first start's report.
    std::filesystem::remove(cloneReport);
    ASSERT_EQ(runTool("open", {"-n", "-a", clone.string(), "--args", cloneReport.string()}, environment).status, 0);
    ASSERT_TRUE(waitForFile(cloneReport));
    EXPECT_EQ(readTextFile(userData / ".config/gtk-3.0/settings.ini"), "its own\n");

    // An application that is no clone keeps the environment it is given.
    auto originalReport = folder.path() / "original-report";
    ASSERT_EQ(runTool("open", {"-n", "-a", original.string(), "--args", originalReport.string()},
                      {"HOME=" + home.string(), "XDG_CONFIG_HOME=/somewhere/else"})
                  .status,
              0);
    auto originalText = waitForFile(originalReport);
    ASSERT_TRUE(originalText);
    EXPECT_EQ(valueOf(*originalText, "config"), "/somewhere/else");
}

// A script that cannot be started: its text and mode, and the words that standard error must
// contain.
struct UnstartableBundle {
    const char* name;
    std::string script;
    unsigned mode;
    const char* reason;
};

class OpenFailureTest : public ::testing::TestWithParam<UnstartableBundle> {};

TEST_P(OpenFailureTest, FailureIsReportedByStatusAndStandardError) {
    TemporaryFolder folder;
    auto bundle = makeScriptBundle(folder.path(), "Broken.app", "exit 0\n");
    // Replaces a script that would run, so the bundle around it is sound and only the script's
    // text or mode can be the cause.
    writeTextFile(bundle / "Contents/MacOS/Script", GetParam().script, GetParam().mode);
    auto result = runTool("open", {"-n", "-a", bundle.string()});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.standardError.find(GetParam().reason), std::string::npos) << result.standardError;
}

// With mode 0644 there is no execute bit, which stops even root. In the second case the script
// exists and may be run, but the kernel fails to find its interpreter and gives the same error as
// for a missing file.
INSTANTIATE_TEST_SUITE_P(Failures, OpenFailureTest,
                         ::testing::Values(UnstartableBundle{"NotExecutable", "#!/bin/sh\nexit 0\n", 0644,
                                                             "cannot be run"},
                                           UnstartableBundle{"MissingInterpreter", "#!/nonexistent/interpreter\n", 0755,
                                                             "No such file or directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Of the caller's variables the display, the language and the system root reach the program, while
// SECRET and another user's XAUTHORITY do not. Home and name come from the account of the user
// asked for.
TEST(LaunchctlToolTest, AsUserRunsTheLogicalOpenAsThatUserInALoginEnvironment) {
    auto user = testUser();
    ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
    TemporaryRoot root;
    installTools(root.systemPaths());
    auto bundle = makeScriptBundle(root.path(), "Fixture.app", reportingScript);
    auto reports = root.path() / "reports";
    std::filesystem::create_directories(reports);
    // The script runs as the test user and creates its report here, which it could not do in a
    // folder that only the test's own user may write to.
    chownTree(reports, user->uid, user->gid);

    auto result = runTool("launchctl",
                          {"asuser", std::to_string(user->uid), "/usr/bin/open", "-n", "-a", bundle.string(), "--args",
                           (reports / "report").string(), "one"},
                          {"VELMAR_SYSTEM_ROOT=" + root.path().string(), "DISPLAY=:42", "SECRET=caller-only",
                           "LANG=zh_CN.UTF-8", "XAUTHORITY=/etc/shadow"});
    ASSERT_EQ(result.status, 0) << result.standardError;
    auto text = waitForFile(reports / "report");
    ASSERT_TRUE(text);
    EXPECT_EQ(valueOf(*text, "uid"), std::to_string(user->uid));
    EXPECT_EQ(valueOf(*text, "home"), user->home.string());
    EXPECT_EQ(valueOf(*text, "user"), user->name);
    EXPECT_EQ(valueOf(*text, "root"), root.path().string());
    EXPECT_EQ(valueOf(*text, "display"), ":42");
    // The script writes this line in any case, so an empty value means the variable did not reach
    // it. A report without the line would give "<missing>" and fail.
    EXPECT_EQ(valueOf(*text, "secret"), "");
    EXPECT_EQ(valueOf(*text, "lang"), "zh_CN.UTF-8");
    EXPECT_EQ(valueOf(*text, "xauthority"), "") << "a file of another user is no part of the session";
    EXPECT_EQ(valueOf(*text, "ppid"), "1");
    EXPECT_EQ(argumentsOf(*text), std::vector<std::string>{"one"});
    endProgram(*text);
}

// Where systemd manages the machine, the user's program is started by the service manager,
// outside the daemon's service, and the tool waits only for that program's own end.
TEST(LaunchctlToolTest, UnderSystemdTheServiceManagerStartsTheProgramInTheUsersSlice) {
    // Only the command line is built and compared here; nothing is started. User 1001 appears both
    // as --uid=1001 and in user-1001.slice, and each environment entry becomes one --setenv. The
    // "--" keeps systemd-run from taking -n and -a as its own options. --wait and --pipe bring
    // back the exit status and output, and KillMode=process spares the programs that open leaves
    // running when its unit ends.
    EXPECT_EQ(tools::serviceManagerCommand(1001, 100, {"HOME=/home/ann", "DISPLAY=:0"}, "/usr/libexec/velmar/open",
                                           {"-n", "-a", "/home/ann/C.app"}),
              (std::vector<std::string>{"/usr/bin/systemd-run", "--quiet", "--collect", "--wait", "--pipe",
                                        "--uid=1001", "--gid=100", "--slice=user-1001.slice",
                                        "--property=WorkingDirectory=-~", "--property=KillMode=process",
                                        "--setenv=HOME=/home/ann", "--setenv=DISPLAY=:0", "--",
                                        "/usr/libexec/velmar/open", "-n", "-a", "/home/ann/C.app"}));
}

TEST(LaunchctlToolTest, AsUserPassesTheCommandsExitStatus) {
    auto user = testUser();
    ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
    // 7 is unlikely to be a status of the tool's own, so it shows that the command's status came
    // through.
    EXPECT_EQ(runTool("launchctl", {"asuser", std::to_string(user->uid), "/bin/sh", "-c", "exit 7"}).status, 7);
    // A time limit is systemd's to keep; elsewhere the command runs as it would without one.
    EXPECT_EQ(runTool("launchctl", {"asuser", std::to_string(user->uid), "--time-limit", "60", "/bin/sh", "-c", "exit 7"}).status,
              7);
    // 4000000000 is above the largest signed 32-bit number, 2147483647, but still fits an unsigned
    // 32-bit user id. It therefore has to be read as a number and fail at the lookup, not at the
    // parsing.
    auto unknown = runTool("launchctl", {"asuser", "4000000000", "/bin/true"});
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.standardError.find("no user"), std::string::npos) << unknown.standardError;
}

// The user's ids and groups as the system's own tools resolve them, whether launchctl read
// them from the local files or asked the name services.
TEST(LaunchctlToolTest, AsUserRunsWithTheUsersIdsAndGroups) {
    auto user = testUser();
    ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
    // Without a name, id reports what the running process really has; with a name, as below, it
    // reports what the account database says. The outputs are compared as text, so the order of
    // the groups counts too.
    auto asUser = runTool("launchctl", {"asuser", std::to_string(user->uid), "/bin/sh", "-c", "id -u; id -g; id -G"});
    ASSERT_EQ(asUser.status, 0) << asUser.standardError;
    auto expected = runCommand({"/bin/sh", "-c", "id -u " + user->name + "; id -g " + user->name + "; id -G " + user->name});
    EXPECT_EQ(asUser.standardOutput, expected.standardOutput);
}

constexpr char helperLabel[] = "com.ostry.velma.helper";

// How the pid file stands to the running process: written after it started, dated before it, or
// not there at all.
enum class PidFile { current, writtenBeforeTheProcess, missing };

class BootoutTest : public ::testing::TestWithParam<PidFile> {};

// Bootout may signal the process only when the pid file is present and not older than it, because
// the system reuses pids. In the other two cases the process has to survive.
TEST_P(BootoutTest, StopsOnlyTheProcessThePidFileNames) {
    TemporaryRoot root;
    pid_t job = ::fork();
    ASSERT_GE(job, 0);
    if (job == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto pidFile = root.systemPaths().jobPidFile(helperLabel);
    // Written after the fork, so the file is the younger of the two unless its time is set back
    // below.
    if (GetParam() != PidFile::missing) writeTextFile(pidFile, std::to_string(job) + "\n", 0644);
    if (GetParam() == PidFile::writtenBeforeTheProcess) {
        // A file older than the process: its pid belonged to an earlier process.
        auto old = std::filesystem::last_write_time(pidFile) - std::chrono::hours(1);
        std::filesystem::last_write_time(pidFile, old);
    }

    auto result = runTool("launchctl", {"bootout", std::string("system/") + helperLabel},
                          {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
    if (GetParam() == PidFile::current) {
        EXPECT_EQ(result.status, 0) << result.standardError;
        // A negative result from waitForExit stands for the signal that ended the process, so this
        // asks for SIGTERM and not for a normal exit or SIGKILL.
        EXPECT_EQ(waitForExit(job), -SIGTERM);
    } else {
        EXPECT_EQ(result.status, 3) << result.standardError;
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended.
        EXPECT_EQ(::waitpid(job, &status, WNOHANG), 0) << "the process was signalled";
        ::kill(job, SIGKILL);
        // The process is this test's child, so it has to be waited for after the kill or it would
        // remain as a zombie.
        waitForExit(job);
    }
}

INSTANTIATE_TEST_SUITE_P(PidFiles, BootoutTest,
                         ::testing::Values(PidFile::current, PidFile::writtenBeforeTheProcess, PidFile::missing),
                         [](const auto& info) {
                             // The test framework needs a distinct name for each case, made of
                             // letters, digits and underscores. A new enumerator needs its own
                             // branch here, or it would fall through to the empty name at the end.
                             switch (info.param) {
                                 case PidFile::current:
                                     return std::string("Current");
                                 case PidFile::writtenBeforeTheProcess:
                                     return std::string("WrittenBeforeTheProcess");
                                 case PidFile::missing:
                                     return std::string("Missing");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace velmar::testing
