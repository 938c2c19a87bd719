// The daemon serves only connections made by the signed application as it was started: not
// code loaded into a signed program, not a signed program run under a tracer, not a
// connection an unsigned program made before it became a signed program by exec.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "helper/service/ClientRequirement.h"
#include "platform/codesign/RequirementCheck.h"
#include "tests/helper/service/DaemonTest.h"

namespace velmar::testing {
namespace {

class DaemonCallerIntegrityTest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        if (HasFatalFailure()) return;
        application = installProbeApp(paths, "Velmar", {"com.ostry.velma"});
        // A folder of the user's own, for the user's files.
        userFolder = paths.resolve("/var/user");
        fs::create_directories(userFolder);
        ASSERT_EQ(::chown(userFolder.c_str(), user->uid, user->gid), 0);
        preload = paths.resolve("/var/preload.so");
        fs::copy_file(VELMAR_PRELOAD_PROBE, preload);
        fs::permissions(preload, fs::perms(0644));
    }

    // The program run as the user with these variables set, through env so that nothing on
    // the way but the program sees them.
    CommandResult runAsUser(const fs::path& program, std::vector<std::string> arguments,
                            const std::vector<std::string>& variables = {}) {
        std::vector<std::string> command{"/usr/sbin/runuser", "-u", user->name, "--", "/usr/bin/env"};
        command.insert(command.end(), variables.begin(), variables.end());
        command.push_back(program.string());
        command.push_back(paths.socketPath(helperService).string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runCommand(command);
    }

    // Code loaded into `program` asks for the status; what it got, or none when it never ran.
    std::optional<std::string> preloadedAnswer(const fs::path& program, std::vector<std::string>& printed) {
        const fs::path report = userFolder / "preload-report";
        fs::remove(report);
        auto result = runAsUser(program, {"status", "4"},
                                {"LD_PRELOAD=" + preload.string(),
                                 "VELMAR_PRELOAD_SOCKET=" + paths.socketPath(helperService).string(),
                                 "VELMAR_PRELOAD_REPORT=" + report.string(),
                                 "VELMAR_PRELOAD_PROGRAM=" + fs::canonical(program).string()});
        EXPECT_EQ(result.status, 0) << result.standardError;
        printed = outputLines(result);
        if (!fs::exists(report)) return std::nullopt;
        return readTextFile(report);
    }

    fs::path application;
    fs::path userFolder;
    fs::path preload;
};

TEST_F(DaemonCallerIntegrityTest, CodeLoadedIntoTheSignedApplicationGetsNothing) {
    // The installed application runs in secure mode: the loader ignores the library.
    std::vector<std::string> printed;
    EXPECT_EQ(preloadedAnswer(application, printed), std::nullopt);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_FALSE(responseOn(printed[0]).failure);

    // A copy the user makes keeps its signature, but not its owner and mode: the loader
    // loads the library into it, and the daemon serves neither.
    const fs::path copy = userFolder / "Velmar.app";
    auto copied = runCommand({"/usr/sbin/runuser", "-u", user->name, "--", "/bin/cp", "-r",
                              application.parent_path().parent_path().parent_path().string(), copy.string()});
    ASSERT_EQ(copied.status, 0) << copied.standardError;
    auto anchors = codesign::TrustAnchors::load(paths);
    ASSERT_TRUE(anchors);
    EXPECT_TRUE(codesign::satisfiesRequirement(copy, helper::clientCodeSigningRequirement, *anchors));
    EXPECT_EQ(preloadedAnswer(copy / "Contents/MacOS/Velmar", printed), std::optional<std::string>("closed\n"));
    EXPECT_EQ(printed, std::vector<std::string>{"closed"});
}

// The installed application started by the user under a tracer, which could change it.
TEST_F(DaemonCallerIntegrityTest, TheSignedApplicationUnderATracerGetsNothing) {
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const std::string socket = paths.socketPath(helperService).string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        const gid_t group = user->gid;
        if (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0 ||
            ::setresuid(user->uid, user->uid, user->uid) != 0)
            ::_exit(120);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execl(application.c_str(), application.c_str(), socket.c_str(), "status", "4", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    ::close(output[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;  // stopped after its exec
    ASSERT_EQ(::ptrace(PTRACE_DETACH, child, nullptr, nullptr), 0);
    std::string printed;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, std::size_t(got));
    ::close(output[0]);
    EXPECT_EQ(waitForExit(child), 0);
    EXPECT_EQ(printed, "closed\n");
}

TEST_F(DaemonCallerIntegrityTest, AConnectionMadeBeforeAnExecOfTheApplicationGetsNothing) {
    const fs::path attacker = paths.resolve("/var/exec-after-connect");
    fs::copy_file(VELMAR_EXEC_AFTER_CONNECT, attacker);
    fs::permissions(attacker, fs::perms(0755));
    const fs::path execed = userFolder / "execed";
    // The daemon takes the connection only once the exec is done, so that it sees the signed
    // program at the connection's pid, every time.
    ASSERT_EQ(::kill(daemon->pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{daemon->pid()};
    auto attack = std::async(std::launch::async, [&] {
        return runCommand({"/usr/sbin/runuser", "-u", user->name, "--", attacker.string(),
                           paths.socketPath(helperService).string(), application.string(), execed.string()});
    });
    EXPECT_TRUE(eventually([&] { return fs::exists(execed); }));
    ::kill(daemon->pid(), SIGCONT);
    auto result = attack.get();
    EXPECT_EQ(outputLines(result), std::vector<std::string>{"closed"}) << result.standardError;
}

}  // namespace
}  // namespace velmar::testing
