/*
 * Runs real payloads through the runner, each from a forked launcher process, so that signal
 * handlers, signal masks and environment changes stay out of the test process. A test first writes
 * the payload, then starts the launcher, whose exit status carries the payload's status or a
 * marker. What the payload saw comes back through files in the temporary folder, which the test
 * reads once the payload has written them.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gatekeeper/PayloadProcessRunner.h"
#include "tests/gatekeeper/GatekeeperTestSupport.h"

namespace velmar::gatekeeper {
namespace {

using testing::readTextFile;
using testing::runInChild;
using testing::writeTextFile;

// Both markers fit into an exit status, which holds 0 to 255, and differ from every status the
// payloads here end with, so a refused start can't pass for a payload's own result.
constexpr int notRun = 200;
constexpr int handlerLeftBehind = 201;

// A clone folder with a payload script at Clone.app/Contents/MacOS/Payload.
class PayloadProcessRunnerTest : public ::testing::Test {
protected:
    std::filesystem::path clone() const { return folder_.path() / "c0123456789abcdef"; }
    std::filesystem::path payload() const { return clone() / "Clone.app/Contents/MacOS/Payload"; }
    std::filesystem::path record(const std::string& name) const { return folder_.path() / name; }

    void writePayload(const std::string& body) {
        // The change of folder makes relative names such as "args" or "ready" land where record()
        // looks for them. The script needs its execute bits, as it is started directly.
        writeTextFile(payload(), "#!/bin/sh\ncd '" + folder_.path().string() + "'\n" + body, 0755);
    }

    // Runs the payload from a forked launcher and gives what the launcher would exit with.
    int runPayload(const std::vector<std::string>& arguments, const PayloadEnvironment& environment) {
        // The variables are set in the child, so they don't leak into later tests.
        return runInChild([&] {
            ::setenv("VELMAR_INHERITED", "from launcher", 1);
            ::setenv(userDataDirectoryVariable, "inherited value", 1);
            auto status = ClonePayloadProcessRunner::run(payload(), arguments, environment);
            // After the run no payload may be on record and SIGTERM must be back at its default.
            // This is checked before the status, so a leftover handler shows even when the payload
            // succeeded.
            if (payloadProcessIdentifier() != 0 || currentTerminationHandler() != SIG_DFL) return handlerLeftBehind;
            return status ? *status : notRun;
        });
    }

    static sighandler_t currentTerminationHandler() {
        // With a null new action, sigaction only reports the present one. The word struct is
        // needed because the function of the same name hides the type.
        struct sigaction action{};
        ::sigaction(SIGTERM, nullptr, &action);
        return action.sa_handler;
    }

    velmar::testing::TemporaryFolder folder_;
};

TEST_F(PayloadProcessRunnerTest, PayloadGetsExactlyTheInstructionsArgumentsAndEnvironment) {
    // Each argument gets a line of its own, so the empty last one shows as a blank line: "two
    // words\n\n".
    writePayload("printf '%s\\n' \"$0\" \"$@\" > args\nenv > env\nexit 0\n");
    // The trailing slash is deliberate: the value must reach the payload as given, not in a tidied
    // form.
    const std::string userData = (clone() / "UserData/").string();
    EXPECT_EQ(runPayload({"--flag", "two words", ""}, {{userDataDirectoryVariable, userData}}), 0);
    EXPECT_EQ(readTextFile(record("args")), payload().string() + "\n--flag\ntwo words\n\n");
    const std::string environment = readTextFile(record("env"));
    EXPECT_NE(environment.find("VELMAR_INHERITED=from launcher\n"), std::string::npos);
    EXPECT_NE(environment.find(std::string(userDataDirectoryVariable) + "=" + userData + "\n"), std::string::npos);
    EXPECT_EQ(environment.find("inherited value"), std::string::npos);
}

TEST_F(PayloadProcessRunnerTest, EmptyInstructionEnvironmentKeepsTheLaunchersEnvironment) {
    writePayload("env > env\n");
    EXPECT_EQ(runPayload({}, {}), 0);
    const std::string environment = readTextFile(record("env"));
    EXPECT_NE(environment.find("VELMAR_INHERITED=from launcher\n"), std::string::npos);
    EXPECT_NE(environment.find(std::string(userDataDirectoryVariable) + "=inherited value\n"), std::string::npos);
}

struct StatusCase {
    std::string name;
    std::string body;
    int status;
};

class PayloadStatusTest : public PayloadProcessRunnerTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PayloadStatusTest, LauncherEndsWithThePayloadsStatus) {
    writePayload(GetParam().body);
    EXPECT_EQ(runPayload({}, {}), GetParam().status);
}

// A payload ended by a signal gives the bare signal number: 9 for "kill -9", not the 137 a shell
// would report.
INSTANTIATE_TEST_SUITE_P(Statuses, PayloadStatusTest,
                         ::testing::Values(StatusCase{"Success", "exit 0\n", 0}, StatusCase{"Three", "exit 3\n", 3},
                                           StatusCase{"KilledBySignal9", "kill -9 $$\n", 9},
                                           StatusCase{"TerminatedUnforwarded", "kill -15 $$\n", 15}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PayloadProcessRunnerTest, RefusedEnvironmentOrUnstartablePayloadRunsNothing) {
    writePayload("touch started\n");
    // This UserData lies beside the clone folder instead of inside it, so it is refused; the next
    // call fails for its variable's name.
    EXPECT_EQ(runPayload({}, {{userDataDirectoryVariable, (folder_.path() / "UserData").string()}}), notRun);
    EXPECT_EQ(runPayload({}, {{"OTHER", "x"}}), notRun);
    EXPECT_FALSE(std::filesystem::exists(record("started")));

    // Without execute bits, and then without the file, the start itself fails. The launcher must
    // see no status in either case, not a status made up for the failed start.
    std::filesystem::permissions(payload(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(runPayload({}, {}), notRun);
    std::filesystem::remove(payload());
    EXPECT_EQ(runPayload({}, {}), notRun);
}

// The launcher blocks every signal while it starts the payload: the payload gets the mask
// the launcher had.
TEST_F(PayloadProcessRunnerTest, PayloadStartsWithTheLaunchersSignalMask) {
    // A program, not a script: a shell sets up signals of its own.
    std::filesystem::create_directories(payload().parent_path());
    // The copy keeps grep's permissions, so it can be executed. It reads its own /proc/self/status
    // and thus reports the mask it was started with.
    std::filesystem::copy_file("/bin/grep", payload());
    const int status = runInChild([&] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
        // The descriptor from open closes on exec, but its duplicate on standard output doesn't,
        // so grep writes into the file.
        const int output = ::open(record("signals").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (output < 0 || ::dup2(output, STDOUT_FILENO) < 0) return notRun;
        auto ran = ClonePayloadProcessRunner::run(payload(), {"-E", "^SigBlk:", "/proc/self/status"}, {});
        return ran ? *ran : notRun;
    });
    EXPECT_EQ(status, 0);
    const std::string signals = readTextFile(record("signals"));
    // Bit n-1 of the mask stands for signal n. SIGUSR1 is 10 here, so 1 << 9 = 0x200; any signal
    // left blocked by the start would set a further bit.
    EXPECT_NE(signals.find("SigBlk:\t0000000000000200\n"), std::string::npos) << signals;  // SIGUSR1 alone
}

TEST_F(PayloadProcessRunnerTest, TerminationRequestReachesThePayloadAndItsStatusIsKept) {
    // "ready" is written after the trap is set, so a signal sent once the file has content can't
    // come too early. The sleep is short because a shell runs a trap only after its foreground
    // command has ended.
    writePayload("trap 'echo term > term; exit 42' TERM\necho $$ > ready\nwhile :; do sleep 0.05; done\n");
    // Forked by hand, since the test needs the launcher's process id while it is still running.
    const pid_t launcher = ::fork();
    if (launcher == 0) {
        auto status = ClonePayloadProcessRunner::run(payload(), {}, {});
        ::_exit(payloadProcessIdentifier() == 0 && currentTerminationHandler() == SIG_DFL && status ? *status
                                                                                                     : notRun);
    }
    // Waits at most 200 × 25 ms, about 5 seconds of sleep, for the payload to report.
    for (int i = 0; i < 200 && readTextFile(record("ready")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_FALSE(readTextFile(record("ready")).empty());
    ::kill(launcher, SIGTERM);
    // Only the launcher was signalled, and 42 comes only from the payload's trap, so the request
    // was passed on and the launcher waited for the payload to end.
    EXPECT_EQ(velmar::testing::waitForExit(launcher), 42);
    EXPECT_EQ(readTextFile(record("term")), "term\n");
}

}  // namespace
}  // namespace velmar::gatekeeper
