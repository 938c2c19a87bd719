/*
 * Runs real programs, mostly small /bin/sh scripts, through ProcessCommandRunner and checks what
 * comes back: both output streams, the status, or the error. Scripts that have to be stopped
 * report their pid through a file first, and the cancellation check answers yes only once that
 * file is there, so stop times are measured from a tool known to be running. Where the signals
 * matter, the runner gets a sender that records them, so a test can tell an end on SIGTERM from
 * one that needed SIGKILL. The later tests cover launch errors, mapped tool paths and the
 * descriptors that a run leaves open or hands to its tool.
 */
#include "helper/shared/ProcessCommandRunner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

const std::filesystem::path shell = "/bin/sh";

// The root does not exist, so nothing under it can be found by accident. With an empty map,
// /bin/sh and /bin/echo still start from their plain paths; an entry sends one logical tool path
// to another program.
SystemTools toolsWith(std::map<std::string, std::filesystem::path> overrides = {}) {
    return SystemTools(SystemPaths("/nonexistent-velmar-root"), overrides);
}

// A failed run is recorded without ending the test, and an empty result is returned, so the
// caller's comparisons still run and fail on their own.
CommandResult resultOf(const Expected<CommandResult, CommandFailure>& run) {
    if (run) return *run;
    if (auto* error = std::get_if<Error>(&run.error())) ADD_FAILURE() << "launch failed: " << error->message;
    else ADD_FAILURE() << "stopped by cancellation";
    return {};
}

// Gives nothing both for a finished run and for a launch failure, so a test that expects nothing
// here needs another check to tell the two apart.
std::optional<CommandRunnerError> runnerErrorOf(const Expected<CommandResult, CommandFailure>& run) {
    if (run) return std::nullopt;
    if (auto* error = std::get_if<CommandRunnerError>(&run.error())) return *error;
    return std::nullopt;
}

// Signal 0 delivers nothing and only asks whether the pid is taken. A zombie still answers, so
// false means the process has ended and has been reaped too. Errors other than ESRCH, such as
// EPERM, count as existing.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Scripts that report their pid through a file, and a cancellation check that says yes once
// the pid is there (so the tool is surely running when it is stopped).
class ToolScripts {
public:
    // Runs `setup`, reports the shell's pid, then runs `rest`.
    std::string reportingPid(const std::string& setup, const std::string& rest) const {
        // The pid is written under another name and then moved, because a rename within one folder
        // is atomic: a reader sees no pid file or a complete one, never an empty one that
        // std::stoi would throw on. When `rest` starts with exec, the new program keeps the
        // shell's pid, so the reported pid is that of the tool itself.
        return setup + "echo $$ > '" + (folder_.path() / "pid.tmp").string() + "' && mv '" +
               (folder_.path() / "pid.tmp").string() + "' '" + pidFile().string() + "'; " + rest;
    }

    // Empty until the script has moved its file into place. The error_code overload keeps a
    // failing lookup from throwing inside the cancellation check.
    std::optional<pid_t> reportedPid() const {
        std::error_code error;
        if (!std::filesystem::exists(pidFile(), error)) return std::nullopt;
        return static_cast<pid_t>(std::stoi(testing::readTextFile(pidFile())));
    }

    // Answers yes once the tool has reported its pid; remembers when it first did.
    CancellationCheck cancelWhenRunning() {
        // The check captures this object, so the ToolScripts must outlive the run it is given to.
        return [this] {
            if (!reportedPid()) return false;
            // Only the first yes sets the time. The check may be asked again later, and moving the
            // time would make the stop look shorter than it was.
            if (!firstYes_) firstYes_ = Clock::now();
            return true;
        };
    }

    // Call it right after the run returns, as it measures up to now. If the check never said yes,
    // the result is about zero, which fails the cases that have a lower bound of 1.9 s.
    Seconds sinceCancellation() const { return Clock::now() - firstYes_.value_or(Clock::now()); }

    std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }

private:
    std::filesystem::path pidFile() const { return folder_.path() / "pid"; }

    testing::TemporaryFolder folder_;
    std::optional<Clock::time_point> firstYes_;
};

// Normal ends ------------------------------------------------------------------------------

struct CompletedRunCase {
    std::string name;
    std::vector<std::string> arguments;  // of /bin/sh
    std::string standardOutput;
    std::string standardError;
    // The exit code, or the signal's number when a signal ended the tool: 1 for `exit 1`, 9 for
    // `kill -9`.
    std::int32_t terminationStatus;
};

class CompletedRunTest : public ::testing::TestWithParam<CompletedRunCase> {};

TEST_P(CompletedRunTest, ReturnsBothStreamsAndTheStatus) {
    const auto& expected = GetParam();
    ProcessCommandRunner runner(toolsWith());
    auto run = runner.run(shell, expected.arguments, [] { return false; });
    // resultOf returns by value; binding it to a const reference keeps the result alive to the end
    // of the test.
    const auto& result = resultOf(run);
    EXPECT_EQ(textOf(result.standardOutput), expected.standardOutput);
    EXPECT_EQ(textOf(result.standardError), expected.standardError);
    EXPECT_EQ(result.terminationStatus, expected.terminationStatus);
}

// In the verbatim case "sh" becomes $0, so "$@" starts at "a b". Each argument comes back in its
// own brackets, the empty one as [], which shows that none was split, expanded or dropped on the
// way. In the last case the background subshell inherits standard output, so the pipe reaches its
// end only when that subshell exits after 0.3 s; a runner that stopped at the tool's own exit
// would return "early" alone.
INSTANTIATE_TEST_SUITE_P(
    ProcessCommandRunner, CompletedRunTest,
    ::testing::Values(
        CompletedRunCase{"FailureStatusWithBothStreams", {"-c", "printf out; printf err >&2; exit 1"}, "out", "err", 1},
        CompletedRunCase{"ArgumentsReachTheToolVerbatim",
                         {"-c", "printf '[%s]' \"$@\"", "sh", "a b", "$HOME", "", ";", "*"},
                         "[a b][$HOME][][;][*]",
                         "",
                         0},
        CompletedRunCase{"KilledBySignalGivesTheSignalNumber", {"-c", "printf before; kill -9 $$"}, "before", "", 9},
        CompletedRunCase{"OutputOfAChildThatOutlivesTheToolIsAwaited",
                         {"-c", "(sleep 0.3; printf late) & printf early"},
                         "earlylate",
                         "",
                         0}),
    [](const auto& info) { return info.param.name; });

TEST(ProcessCommandRunner, LargeOutputOnBothStreamsCompletes) {
    // Errors, output, errors again: a runner that reads one stream to its end before the
    // other would leave the tool blocked on a full pipe, whichever it reads first.
    const std::string script =
        "head -c 3145728 /dev/zero | tr '\\0' e >&2; "
        "head -c 5242880 /dev/zero | tr '\\0' o; "
        "head -c 1048576 /dev/zero | tr '\\0' e >&2";
    ProcessCommandRunner runner(toolsWith());
    auto run = runner.run(shell, {"-c", script}, [] { return false; });
    const auto& result = resultOf(run);
    EXPECT_EQ(result.terminationStatus, 0);
    EXPECT_EQ(result.standardOutput.size(), 5242880u);
    // The two error parts together: 3145728 + 1048576 = 4194304 bytes.
    EXPECT_EQ(result.standardError.size(), 4194304u);
    // The sizes alone would not show bytes that landed in the wrong stream, so each stream is also
    // counted by its own letter.
    EXPECT_EQ(std::count(result.standardOutput.begin(), result.standardOutput.end(), 'o'), 5242880);
    EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), 'e'), 4194304);
}

// Each stream is kept up to 8 MiB, while the tool writes 64 MiB and 16 MiB. The runner has to go
// on reading and dropping the rest: if it stopped at the cap, head would block on a full pipe and
// the script would never reach `exit 3`.
TEST(ProcessCommandRunner, KeepsTheHeadOfAnOutputWithoutEndAndLetsTheToolFinish) {
    const std::string script = "printf head; head -c 67108864 /dev/zero; head -c 16777216 /dev/zero >&2; exit 3";
    ProcessCommandRunner runner(toolsWith());
    auto run = runner.run(shell, {"-c", script}, [] { return false; });
    const auto& result = resultOf(run);
    EXPECT_EQ(result.terminationStatus, 3);
    EXPECT_EQ(result.standardOutput.size(), 8u * 1024 * 1024);
    EXPECT_EQ(std::string(result.standardOutput.begin(), result.standardOutput.begin() + 4), "head");
    EXPECT_EQ(result.standardError.size(), 8u * 1024 * 1024);
}

TEST(ProcessCommandRunner, ToolInheritsEnvironmentWorkingFolderAndStandardInput) {
    ::setenv("VELMAR_RUNNER_PROBE", "inherited value", 1);
    std::error_code ignored;
    // Where the test's own standard input leads, as the kernel names it; the tool must see the
    // same target. If the link can't be read, the path is empty.
    const auto ownInput = std::filesystem::read_symlink("/proc/self/fd/0", ignored).string();

    ProcessCommandRunner runner(toolsWith());
    // `pwd -P` prints the folder with links resolved, which is why it is compared with the
    // canonical current path.
    auto run = runner.run(
        shell, {"-c", "printf '%s\\n%s\\n%s' \"$VELMAR_RUNNER_PROBE\" \"$(pwd -P)\" \"$(readlink /proc/$$/fd/0)\""},
        [] { return false; });
    const auto& result = resultOf(run);
    ::unsetenv("VELMAR_RUNNER_PROBE");

    EXPECT_EQ(textOf(result.standardOutput), "inherited value\n" +
                                                 std::filesystem::canonical(std::filesystem::current_path()).string() +
                                                 "\n" + ownInput);
}

TEST(ProcessCommandRunner, ToolEndingWithinTheFirstSliceReturnsItsResultThoughAlreadyCancelled) {
    // A loaded machine may take longer than one slice to run even this tool, so several
    // tries are allowed; a runner that asks the check before the first slice fails them all.
    ProcessCommandRunner runner(toolsWith());
    bool returned = false;
    for (int attempt = 0; attempt < 20 && !returned; ++attempt) {
        auto run = runner.run("/bin/echo", {"done"}, [] { return true; });
        if (run) {
            returned = true;
            EXPECT_EQ(textOf(run->standardOutput), "done\n");
        } else {
            // A try that outlasts the first slice must end as a cancellation; a launch failure
            // would give nothing here and fail the test.
            EXPECT_EQ(runnerErrorOf(run), CommandRunnerError::cancelled());
        }
    }
    EXPECT_TRUE(returned);
}

// Cancellation ----------------------------------------------------------------------------

enum class DaemonSignals { asUsual, ignoreTerm };

// The runner's stages are 2 s each (SIGTERM, SIGKILL, the outputs): a run ends after `earliest`,
// the stages it must wait, and before `latest`, where one stage more would end.
struct CancellationCase {
    std::string name;
    std::string setup;  // before the tool reports its pid; HOLDER names a file for a pid
    std::string script;  // after
    // How the test process itself treats SIGTERM during the run, which a child would inherit.
    DaemonSignals daemonSignals;
    std::vector<int> signals;  // sent to the tool
    Seconds earliest;
    Seconds latest;
};

// Records the signals the runner sends, and sends them.
ProcessCommandRunner::SignalSender recordingSender(std::vector<int>& sent) {
    // The sender keeps a reference to `sent`, so the vector must outlive the runner. A signal is
    // noted before it is sent, so an attempt that fails is listed too, and its errno goes back to
    // the runner.
    return [&sent](const process::Pidfd& tool, int signal) {
        sent.push_back(signal);
        return tool.sendSignal(signal) ? 0 : errno;
    };
}

class CancellationTest : public ::testing::TestWithParam<CancellationCase> {};

TEST_P(CancellationTest, StopsTheToolAndReportsCancelled) {
    const auto& testCase = GetParam();
    struct sigaction previousAction {};
    // An ignored signal stays ignored through fork and exec. The tool can end on SIGTERM here only
    // if the runner restores the default action for it before the launch.
    if (testCase.daemonSignals == DaemonSignals::ignoreTerm) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGTERM, &ignore, &previousAction);
    }

    ToolScripts scripts;
    std::vector<int> sent;
    ProcessCommandRunner runner(toolsWith(), recordingSender(sent));
    const auto holderFile = scripts.file("holder");
    std::string setup = testCase.setup;
    // The path is quoted for the shell and replaces the six letters of HOLDER, at its first place
    // only. A setup without the word stays as it is, and then no holder file appears.
    if (auto at = setup.find("HOLDER"); at != std::string::npos) setup.replace(at, 6, "'" + holderFile.string() + "'");
    auto run = runner.run(shell, {"-c", scripts.reportingPid(setup, testCase.script)}, scripts.cancelWhenRunning());
    auto elapsed = scripts.sinceCancellation();

    // The action belongs to the whole process, so it is put back before an ASSERT can leave the
    // test early.
    if (testCase.daemonSignals == DaemonSignals::ignoreTerm) ::sigaction(SIGTERM, &previousAction, nullptr);

    EXPECT_EQ(runnerErrorOf(run), CommandRunnerError::cancelled());
    EXPECT_EQ(sent, testCase.signals);
    EXPECT_GE(elapsed, testCase.earliest);
    EXPECT_LT(elapsed, testCase.latest);
    auto pid = scripts.reportedPid();
    ASSERT_TRUE(pid);
    EXPECT_FALSE(processExists(*pid)) << "the tool is still running or was left unreaped";
    // A descendant holding the outputs still runs: the runner did not wait for it.
    if (std::filesystem::exists(holderFile)) {
        const auto holder = static_cast<pid_t>(std::stoi(testing::readTextFile(holderFile)));
        EXPECT_TRUE(processExists(holder)) << "the runner waited for the outputs' holder";
        ::kill(holder, SIGKILL);
    }
}

// The bounds follow from the 2 s stages, with 0.1 s of slack below. A tool that ignores SIGTERM
// uses up the first stage and dies on SIGKILL, so it ends from 1.9 s on and before 4 s; exec keeps
// the trap's ignored signal for sleep. With the child that holds the outputs, the tool ends on
// SIGTERM at once, but the pipes stay open, so the 2 s spent are those of the outputs' stage and
// no SIGKILL is sent.
INSTANTIATE_TEST_SUITE_P(
    ProcessCommandRunner, CancellationTest,
    ::testing::Values(
        CancellationCase{"ToolEndsOnTerm", "", "exec sleep 30", DaemonSignals::asUsual, {SIGTERM}, 0s, 2s},
        CancellationCase{"ToolEndsOnTermThoughTheDaemonIgnoresIt", "", "exec sleep 30", DaemonSignals::ignoreTerm,
                         {SIGTERM}, 0s, 2s},
        CancellationCase{"ToolIgnoringTermIsKilled", "trap '' TERM; ", "exec sleep 30", DaemonSignals::asUsual,
                         {SIGTERM, SIGKILL}, 1.9s, 4s},
        CancellationCase{"ChildHoldingTheOutputsIsNotAwaited", "sleep 60 & echo $! > HOLDER; ", "exec sleep 30",
                         DaemonSignals::asUsual, {SIGTERM}, 1.9s, 4s}),
    [](const auto& info) { return info.param.name; });

// Bounded runs: a tool run for a caller ends the daemon's wait by its limit, whatever holds on ---

// A tool that leaves a process behind (HOLDER: its pid's file), which keeps the tool's outputs.
struct BoundedRunCase {
    std::string name;
    std::string setup;   // before the tool reports its pid
    std::string script;  // after
    // Whether stopping the tool at the limit takes its process group with it.
    bool stopsItsGroup;
    std::optional<CommandRunnerError> stopped;  // none: the tool's own end is the result
    // Whether the process left behind must be gone after the run; otherwise it must still be
    // running.
    bool holderGoes;
};

class BoundedRunTest : public ::testing::TestWithParam<BoundedRunCase> {};

TEST_P(BoundedRunTest, EndsByTheLimitAndTakesTheGroupOnlyWhereAsked) {
    const auto& testCase = GetParam();
    ToolScripts scripts;
    ProcessCommandRunner runner(toolsWith());
    const auto holderFile = scripts.file("holder");
    std::string setup = testCase.setup;
    if (auto at = setup.find("HOLDER"); at != std::string::npos) setup.replace(at, 6, "'" + holderFile.string() + "'");
    const auto start = Clock::now();
    // The 1 s is the limit. No cancellation check is passed, so a run that is stopped here is
    // stopped by time.
    auto run = runner.runBounded(shell, {"-c", scripts.reportingPid(setup, testCase.script)},
                                 {std::nullopt, {}, 1s, testCase.stopsItsGroup});
    const Seconds elapsed = Clock::now() - start;

    // An expected nothing would also match a launch failure; the status check that follows rules
    // that out.
    EXPECT_EQ(runnerErrorOf(run), testCase.stopped);
    if (!testCase.stopped) {
        EXPECT_EQ(resultOf(run).terminationStatus, 3);
    }
    // The limit, then at most the stages of stopping (2 s each) and of the outputs (2 s), never
    // the holder's minute.
    EXPECT_LT(elapsed, 20s);
    auto pid = scripts.reportedPid();
    ASSERT_TRUE(pid);
    EXPECT_FALSE(processExists(*pid)) << "the tool is still running or was left unreaped";
    ASSERT_TRUE(std::filesystem::exists(holderFile));
    const auto holder = static_cast<pid_t>(std::stoi(testing::readTextFile(holderFile)));
    // An ended holder may stay a zombie until whoever adopted it reaps it.
    for (auto deadline = Clock::now() + 10s; testing::processRuns(holder) == testCase.holderGoes && Clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    // The two values must differ: a holder that should go must not run, and one that should stay
    // must run. The loop above therefore waits only while the wanted state has not been reached,
    // and a holder that rightly stays passes at once.
    EXPECT_NE(testing::processRuns(holder), testCase.holderGoes)
        << (testCase.holderGoes ? "what the tool left in its group still runs" : "the tool's child was ended");
    ::kill(holder, SIGKILL);
}

// In the first case the trap is inherited by both sleeps, so SIGTERM ends none of them and only a
// SIGKILL to the group removes the holder. In the second the group is spared, and the holder
// outlives the tool. In the third the tool exits with 3 before its limit: its result is returned
// though the holder keeps the pipes open, and the holder stays although the group flag is set,
// because the tool was not stopped.
INSTANTIATE_TEST_SUITE_P(
    ProcessCommandRunner, BoundedRunTest,
    ::testing::Values(
        BoundedRunCase{"PastItsLimitTheToolGoesWithItsGroupThoughItIgnoresTerm",
                       "trap '' TERM; sleep 60 & echo $! > HOLDER; ", "sleep 30; wait", true,
                       CommandRunnerError::timedOut(), true},
        BoundedRunCase{"PastItsLimitOnlyTheToolGoesWithoutItsGroup", "sleep 60 & echo $! > HOLDER; ", "exec sleep 30",
                       false, CommandRunnerError::timedOut(), false},
        BoundedRunCase{"AToolThatEndedIsAnsweredThoughWhatItLeftHoldsItsOutputs", "sleep 60 & echo $! > HOLDER; ",
                       "exit 3", true, std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

// A blocked signal mask passes through fork and exec. Unless the runner clears it for the tool,
// SIGTERM would stay pending in sleep, and SIGKILL would follow after 2 s and show up in `sent`.
TEST(ProcessCommandRunner, ToolEndsOnTermThoughTheCallingThreadBlocksIt) {
    // Run directly: a shell would unblock the signal itself.
    sigset_t term;
    sigset_t previousMask;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &previousMask);

    std::vector<int> sent;
    ProcessCommandRunner runner(toolsWith(), recordingSender(sent));
    const auto start = Clock::now();
    std::optional<Clock::time_point> firstYes;
    auto run = runner.run("/bin/sleep", {"30"}, [&] {
        // There is no script to report a pid, so the first 100 ms are left for sleep to start.
        if (Clock::now() - start < 100ms) return false;
        if (!firstYes) firstYes = Clock::now();
        return true;
    });
    Seconds elapsed = Clock::now() - firstYes.value_or(start);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    EXPECT_EQ(runnerErrorOf(run), CommandRunnerError::cancelled());
    EXPECT_EQ(sent, std::vector<int>{SIGTERM}) << "the tool did not end on SIGTERM";
    EXPECT_LT(elapsed, 2s);
}

struct UnconfirmedCase {
    std::string name;
    int killError;  // what sending SIGKILL reports; the signal is never delivered
    // Both bounds count from the first yes of the cancellation check.
    Seconds earliest;
    Seconds latest;
};

class UnconfirmedTerminationTest : public ::testing::TestWithParam<UnconfirmedCase> {};

// The sender delivers nothing, so the tool outlives every stage of stopping. The runner must then
// give up and name the pid that is still alive, and must still collect the process whenever it
// ends later.
TEST_P(UnconfirmedTerminationTest, ReportsTheToolsPidAndLeavesNoZombie) {
    const auto& testCase = GetParam();
    std::mutex sentLock;
    std::vector<int> sent;
    ProcessCommandRunner runner(toolsWith(), [&](const process::Pidfd&, int signal) {
        std::lock_guard guard(sentLock);
        sent.push_back(signal);
        // SIGTERM is reported as sent, so the runner waits its 2 s for it in both cases. A SIGKILL
        // reported as sent costs another 2 s, hence 3.9 s to 6 s; one refused with EPERM leaves
        // nothing to wait for, hence 1.9 s to 4 s.
        return signal == SIGKILL ? testCase.killError : 0;
    });

    ToolScripts scripts;
    auto run = runner.run(shell, {"-c", scripts.reportingPid("", "exec sleep 30")}, scripts.cancelWhenRunning());
    auto elapsed = scripts.sinceCancellation();

    auto pid = scripts.reportedPid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(runnerErrorOf(run), CommandRunnerError::terminationUnconfirmed(*pid));
    EXPECT_EQ(sent, (std::vector<int>{SIGTERM, SIGKILL}));
    EXPECT_GE(elapsed, testCase.earliest);
    EXPECT_LT(elapsed, testCase.latest);

    // Checked first, so the real SIGKILL below goes out only while the pid is still taken.
    ASSERT_TRUE(processExists(*pid));
    ::kill(*pid, SIGKILL);
    // Once it has died, the runner's reaper collects it, so it stops answering signal 0.
    auto deadline = Clock::now() + 5s;
    while (processExists(*pid) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(processExists(*pid));
}

INSTANTIATE_TEST_SUITE_P(ProcessCommandRunner, UnconfirmedTerminationTest,
                         ::testing::Values(UnconfirmedCase{"KillSeemsToWorkButTheToolStays", 0, 3.9s, 6s},
                                           UnconfirmedCase{"KillRefusedGivesUpAtOnce", EPERM, 1.9s, 4s}),
                         [](const auto& info) { return info.param.name; });

// Launching -------------------------------------------------------------------------------

struct LaunchFailureCase {
    std::string name;
    std::string entry;  // in a scratch folder: "" for a missing file
    // Used for the "file" entry only.
    unsigned mode;
    // The errno value that the launch must report.
    int systemCode;
};

class LaunchFailureTest : public ::testing::TestWithParam<LaunchFailureCase> {};

TEST_P(LaunchFailureTest, GivesTheSystemError) {
    const auto& testCase = GetParam();
    testing::TemporaryFolder folder;
    auto path = folder.path() / "tool";
    if (testCase.entry == "file") testing::writeTextFile(path, "#!/bin/sh\nexit 0\n", testCase.mode);
    if (testCase.entry == "folder") std::filesystem::create_directory(path);

    ProcessCommandRunner runner(toolsWith());
    auto run = runner.run(path, {}, [] { return false; });
    ASSERT_FALSE(run);
    auto* error = std::get_if<Error>(&run.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->systemCode, testCase.systemCode);
    // The message has to name the program that could not be started.
    EXPECT_NE(error->message.find(path.string()), std::string::npos) << error->message;
}

// Executing a file without an execute bit gives EACCES even to root, so this case does not depend
// on the account running the tests. A folder gives EACCES as well.
INSTANTIATE_TEST_SUITE_P(ProcessCommandRunner, LaunchFailureTest,
                         ::testing::Values(LaunchFailureCase{"Missing", "", 0, ENOENT},
                                           LaunchFailureCase{"NotExecutable", "file", 0644, EACCES},
                                           LaunchFailureCase{"Folder", "folder", 0, EACCES}),
                         [](const auto& info) { return info.param.name; });

TEST(ProcessCommandRunner, LogicalToolPathRunsTheMappedProgram) {
    testing::TemporaryFolder folder;
    auto standIn = folder.path() / "codesign";
    testing::writeTextFile(standIn, "#!/bin/sh\nprintf 'stand-in %s' \"$*\"\n", 0755);

    ProcessCommandRunner runner(toolsWith({{std::string(tool::codesign), standIn}}));
    auto standInRun = runner.run(tool::codesign, {"--verify", "x"}, [] { return false; });
    EXPECT_EQ(textOf(resultOf(standInRun).standardOutput), "stand-in --verify x");

    ProcessCommandRunner missing(toolsWith({{std::string(tool::codesign), folder.path() / "absent"}}));
    auto run = missing.run(tool::codesign, {}, [] { return false; });
    ASSERT_FALSE(run);
    auto* error = std::get_if<Error>(&run.error());
    ASSERT_NE(error, nullptr);
    // The error names the logical path that the caller asked for, though the file that is absent
    // is the mapped one.
    EXPECT_NE(error->message.find(tool::codesign), std::string::npos) << error->message;
}

TEST(ProcessCommandRunner, RunToCompletionWaitsForTheToolAndPassesLaunchErrors) {
    ProcessCommandRunner runner(toolsWith());
    auto finished = runCommandToCompletion(runner, shell, {"-c", "sleep 0.2; printf slow; exit 3"});
    ASSERT_TRUE(finished);
    // Compares the whole result at once: output, empty error stream and status. A non-zero status
    // is still a finished run, not an error.
    EXPECT_EQ(*finished, (CommandResult{bytesOf("slow"), {}, 3}));

    auto missing = runCommandToCompletion(runner, "/nonexistent/tool", {});
    ASSERT_FALSE(missing);
    // The error here is the launch error itself, with no cancellation alternative to unpack, since
    // no check is passed.
    EXPECT_EQ(missing.error().systemCode, ENOENT);
}

// The iterator's own descriptor is counted too. It is there in both counts, so it cancels out when
// they are compared.
std::size_t openDescriptorCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator{}));
}

// Three ways for a run to end are tried: finished, failed to launch, and cancelled while a child
// still holds the outputs. The runner is created before the first count and is still alive at the
// second, so a descriptor it kept from a run would show.
TEST(ProcessCommandRunner, LeavesNoDescriptorOpen) {
    ProcessCommandRunner runner(toolsWith());
    const auto before = openDescriptorCount();

    EXPECT_TRUE(runner.run(shell, {"-c", "printf out; printf err >&2"}, [] { return false; }));
    EXPECT_FALSE(runner.run("/nonexistent/tool", {}, [] { return false; }));
    {
        ToolScripts scripts;
        // The child sleeps for 6 s, longer than the 2 s the runner gives the outputs, so the
        // runner has to close its ends of the pipes before they reach their end.
        auto run = runner.run(shell, {"-c", scripts.reportingPid("sleep 6 & ", "exec sleep 30")},
                              scripts.cancelWhenRunning());
        EXPECT_EQ(runnerErrorOf(run), CommandRunnerError::cancelled());
    }

    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(ProcessCommandRunner, ToolKeepsOnlyTheListedDescriptors) {
    ProcessCommandRunner runner(toolsWith());
    velmar::testing::TemporaryFolder scratch;
    // Close-on-exec is set, yet this one must reach the tool: being listed has to override the
    // flag.
    fs::UniqueFd listed(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A plain exec would pass this one on, so it stays out of the tool only if the runner closes
    // it there.
    fs::UniqueFd other(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY));  // not even close-on-exec
    const std::string script = "ls /proc/self/fd; test -d /proc/self/fd/" + std::to_string(listed.get()) + "/.";
    auto run = runner.run(shell, {"-c", script}, [] { return false; }, {listed.get()});
    ASSERT_TRUE(run);
    // The script's status is that of its last command, `test -d`, so 0 shows that the listed
    // number still leads to a folder in the tool and is not merely open.
    EXPECT_EQ(run->terminationStatus, 0);
    // Whole lines are compared, so descriptor 1 can't be mistaken for part of 12.
    std::set<std::string> descriptors;
    std::istringstream lines(textOf(run->standardOutput));
    for (std::string line; std::getline(lines, line);) descriptors.insert(line);
    // The shell's own listing descriptor comes and goes; nothing of ours but the listed one.
    EXPECT_TRUE(descriptors.contains(std::to_string(listed.get())));
    EXPECT_FALSE(descriptors.contains(std::to_string(other.get())));
}

}  // namespace
}  // namespace velmar::helper
