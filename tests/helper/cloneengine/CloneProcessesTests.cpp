/*
 * Tests how the engine finds the processes of a clone and stops its leftover helpers, in three
 * steps of growing realism. Table rows go straight to cloneProcessOf, which decides for a single
 * process. An engine with a scripted process table, and one that reads the real table, then show
 * what listCloneProcesses makes of such rows. Last, real orphans are started under names inside a
 * clone's folder, and terminateGatekeeperProcesses must stop them, leave them alone or refuse.
 */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneProcesses.h"
#include "helper/shared/ProcessCommandRunner.h"
#include "platform/process/Pidfd.h"
#include "platform/process/ProcessInfo.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::CloneIdentity;
using protocol::HelperCloneManifest;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;

const Uuid cloneID = *Uuid::parse("0123ABCD-89AB-4DEF-8123-456789ABCDEF");
// Ends in a slash and is a fixed path for the table rows below; the listing tests derive their
// folder from cloneID instead.
constexpr char prefix[] = "/Users/u/Library/Application Support/Velmar/Clones/c0123456789abcdef/Clone.app/Contents/MacOS/";

// --- Which processes are the clone's ----------------------------------------------------------------

struct ProcessCase {
    const char* name;
    process::ProcessEntry entry;
    // Empty when the process is not the clone's.
    std::optional<ManagedCloneProcess> expected;
};

class CloneProcessTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(CloneProcessTest, KeepsProcessesRunningFromTheClone) {
    EXPECT_EQ(cloneProcessOf(GetParam().entry, prefix), GetParam().expected);
}

const std::string launcher = std::string(prefix) + "VelmarGatekeeper";
// One digit longer than the clone's own folder name, so a comparison that ended at the short ID
// would wrongly take it for the same clone.
const std::string otherClone =
    "/Users/u/Library/Application Support/Velmar/Clones/c0123456789abcdef0/Clone.app/Contents/MacOS/VelmarGatekeeper";
// Inside the same bundle but outside Contents/MacOS, the only folder whose programs count here.
const std::string framework =
    "/Users/u/Library/Application Support/Velmar/Clones/c0123456789abcdef/Clone.app/Contents/Frameworks/Helper";

// An entry holds the process, its parent, the user, the arguments and the executable, if known.
// Either the first argument or the executable may place it in the clone: the renamed process
// matches by its executable, the script by its first argument. The expected command is the
// arguments joined by spaces, so launcher, "--velmar-launch-token" and "abc" give one line.
INSTANTIATE_TEST_SUITE_P(
    Processes, CloneProcessTest,
    ::testing::Values(
        ProcessCase{"LauncherWithArguments", {412, 1, 501, {launcher, "--velmar-launch-token", "abc"}, launcher},
                    ManagedCloneProcess{412, 1, 501, launcher + " --velmar-launch-token abc"}},
        ProcessCase{"AnotherCloneWithALongerShortID", {412, 1, 501, {otherClone}, otherClone}, std::nullopt},
        ProcessCase{"FrameworkInsideContents", {412, 1, 501, {framework}, framework}, std::nullopt},
        // A program that rewrote its command line still runs from the clone.
        ProcessCase{"RenamedCommandLine", {413, 412, 501, {"sample-helper: renderer"}, std::string(prefix) + "Sample"},
                    ManagedCloneProcess{413, 412, 501, "sample-helper: renderer"}},
        ProcessCase{"ScriptRunByAnInterpreterFromItsPath",
                    {414, 1, 501, {std::string(prefix) + "Sample", "--x"}, std::filesystem::path("/bin/sh")},
                    ManagedCloneProcess{414, 1, 501, std::string(prefix) + "Sample --x"}},
        ProcessCase{"KernelThread", {2, 0, 0, {}, std::nullopt}, std::nullopt},
        ProcessCase{"LeadingSpaceBeforeThePath", {412, 1, 501, {" " + launcher}, std::nullopt}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Listing ------------------------------------------------------------------------------------------

std::unique_ptr<CloneEngine> engineWithTable(const fsys::path& home, uid_t uid, ProcessTableReading table) {
    auto configuration = CloneEngineConfiguration::forCaller(
        home, uid, 20, nullptr, std::make_shared<ScriptedCommandRunner>(cleanSignatureResponder), SystemPaths("/"));
    // Has to be set before the engine is built, since the configuration is moved into it.
    configuration.processTable = std::move(table);
    return std::make_unique<CloneEngine>(std::move(configuration));
}

TEST(ProcessListing, CountsOnlyTheCallersProcesses) {
    const auto identity = CloneIdentity::derivedFrom(cloneID);
    const std::string base =
        "/Users/u/Library/Application Support/Velmar/Clones/c" + identity.shortID + "/Clone.app/Contents/MacOS/";
    // Process 10 stays. Process 11 runs the same program but as user 0, and process 12 belongs to
    // the caller but runs elsewhere. The lambda refers to base, which is declared before the
    // engine and so outlives it.
    auto engine = engineWithTable("/Users/u", 501, [&]() -> Expected<std::vector<process::ProcessEntry>> {
        return std::vector<process::ProcessEntry>{{10, 1, 501, {base + "Sample"}, std::nullopt},
                                                  {11, 1, 0, {base + "Sample"}, std::nullopt},
                                                  {12, 1, 501, {"/usr/bin/other"}, std::nullopt}};
    });
    auto processes = engine->listCloneProcesses(engine->layoutFor(identity));
    ASSERT_TRUE(processes.hasValue());
    EXPECT_EQ(*processes, (std::vector<ManagedCloneProcess>{{10, 1, 501, base + "Sample"}}));
}

// A listing that fails must come back as an error. An empty list would read as "nothing is
// running" and let an operation go ahead on a live clone.
TEST(ProcessListing, AFailingListingCannotConfirmAnything) {
    auto engine = engineWithTable("/Users/u", 501, []() -> Expected<std::vector<process::ProcessEntry>> {
        return failure("cannot list /proc: Permission denied", EACCES);
    });
    auto processes = engine->listCloneProcesses(engine->layoutFor(CloneIdentity::derivedFrom(cloneID)));
    ASSERT_FALSE(processes.hasValue());
    EXPECT_EQ(processes.error(),
              (HelperFailure{HelperErrorCode::internalFailure, "无法确认分身是否仍在运行。", {}, {}}));
}

// The listing reads the process table itself: a clone in a home whose name is not ASCII is
// seen whatever locale the daemon runs in (none at all here).
TEST(ProcessListing, SeesACloneInANonAsciiHomeWithoutALocale) {
    for (const char* variable : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) ::unsetenv(variable);
    velmar::testing::TemporaryRoot root;
    const auto home = root.path() / "josé的家";
    const auto identity = CloneIdentity::derivedFrom(cloneID);
    // The engine gets the test's own user because the child runs as that user, and processes of
    // others are not counted.
    auto engine = makeEngine(home, ::geteuid(), ::getegid(), std::make_shared<ScriptedCommandRunner>(cleanSignatureResponder));
    const auto programs = engine->layoutFor(identity).cloneApplication() / "Contents/MacOS";
    fsys::create_directories(programs);
    // A copy rather than a link, so that the kernel also reports the executable under the clone's
    // folder.
    fsys::copy_file("/bin/sleep", programs / "Sample");

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string program = (programs / "Sample").string();
        ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Polls for up to five seconds. A failing listing ends the loop early and leaves this empty,
    // which the assertion after the clean-up reports.
    std::optional<ManagedCloneProcess> seen;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !seen && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        auto processes = engine->listCloneProcesses(engine->layoutFor(identity));
        if (!processes) break;
        // Until the exec, the child still runs the test program; in the middle of it, the new
        // program may show no arguments yet.
        if (!processes->empty() && !processes->front().command.empty()) seen = processes->front();
    }
    ::kill(child, SIGKILL);
    // The child is killed and reaped before the assertions, so a failed one leaves no process
    // behind.
    velmar::testing::waitForExit(child);
    ASSERT_TRUE(seen) << "the clone's process was not seen";
    EXPECT_EQ(seen->processIdentifier, child);
    EXPECT_EQ(seen->command, (programs / "Sample").string() + " 30");
}

// --- Stopping orphaned helpers, with real processes --------------------------------------------------

// Starts `argv0 60` from /bin/sleep as an orphan (its parent exits at once, so it is adopted
// by process 1), as `user` when given, ignoring SIGTERM when asked. Gives a pidfd of it.
process::Pidfd startOrphan(const std::string& argv0, const std::optional<TestUser>& user, bool ignoresTerm = false) {
    // Carries the orphan's pid back, which only the middle process learns from its fork.
    // Close-on-exec keeps the sleeping program from holding the pipe open, so the read ends even
    // if the middle process exits without writing.
    int report[2];
    EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t middle = ::fork();
    if (middle == 0) {
        // The groups go first and the user last: once the user is given up, the process may no
        // longer change its groups.
        if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
                     ::setresuid(user->uid, user->uid, user->uid) != 0))
            ::_exit(2);
        pid_t orphan = ::fork();
        if (orphan == 0) {
            // An ignored signal stays ignored across exec, whereas a handler would be reset.
            if (ignoresTerm) ::signal(SIGTERM, SIG_IGN);
            // The name is passed as one argument even when it contains spaces. The executable
            // stays /bin/sleep, so such a process can be matched to the clone by its first
            // argument only.
            const char* argv[] = {argv0.c_str(), "60", nullptr};
            ::execv("/bin/sleep", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ssize_t written = ::write(report[1], &orphan, sizeof orphan);
        ::_exit(written == sizeof orphan ? 0 : 1);
    }
    ::close(report[1]);
    pid_t orphan = -1;
    EXPECT_EQ(::read(report[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    ::close(report[0]);
    // Once the middle process has exited, its child is an orphan.
    velmar::testing::waitForExit(middle);
    // Later signals go through the pidfd, so they reach this process and not another one that was
    // given the same number.
    auto pidfd = process::Pidfd::open(orphan);
    EXPECT_TRUE(pidfd.has_value());
    // Wait until the orphan runs its new program under its new name.
    for (int i = 0; i < 200; ++i) {
        // Both conditions matter: before the exec the child still shows the test program's
        // arguments, and before the adoption it has another parent. The wait is at most about a
        // second, 200 rounds of 5 ms.
        auto entry = process::readProcess(orphan);
        if (entry && !entry->arguments.empty() && entry->arguments.front() == argv0 && entry->parentPid == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pidfd ? std::move(*pidfd) : process::Pidfd();
}

// Gives each test an engine for the test account and a clone identity of its own. Processes are
// started through start(), which keeps their pidfds so that TearDown can kill whatever is left.
class OrphanedHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = caller();
        ASSERT_TRUE(user_) << ::velmar::testing::missingTestUser;
        // prctl fills subreaper_ before it is read. When it is set, orphans are handed to this
        // process instead of process 1, and startOrphan would wait for a parent that never comes.
        if (::getpid() == 1 || ::prctl(PR_GET_CHILD_SUBREAPER, &subreaper_) != 0 || subreaper_)
            GTEST_SKIP() << "orphans would not be adopted by process 1";
        // A random identity keeps processes left by another run from being counted as this
        // clone's.
        identity_ = CloneIdentity::derivedFrom(Uuid::random());
        engine_ = makeEngine(user_->home, user_->uid, user_->gid,
                             std::make_shared<ProcessCommandRunner>(SystemTools(SystemPaths("/"))));
        base_ = engine_->layoutFor(identity_).cloneApplication().string() + "/Contents/MacOS/";
        // These two fields describe a clone with a launcher, whose own program is "Sample". Names
        // other than this one and the launcher's count as helpers.
        manifest_.payloadExecutableName = "Sample";
        manifest_.launchGatekeeperVersion = 9;
    }

    void TearDown() override {
        for (auto& started : started_)
            if (started.isValid()) started.sendSignal(SIGKILL);
    }

    // The reference points into started_, so the next call may invalidate it. With asCaller false
    // the process keeps the user the tests run as.
    process::Pidfd& start(const std::string& name, bool asCaller = true, bool ignoresTerm = false) {
        started_.push_back(startOrphan(base_ + name, asCaller ? user_ : std::nullopt, ignoresTerm));
        return started_.back();
    }

    EngineResult<void> terminate() {
        return engine_->terminateGatekeeperProcesses(engine_->layoutFor(identity_), manifest_, "请先退出这个分身，再执行删除。");
    }

    std::optional<TestUser> user_;
    int subreaper_ = 0;
    CloneIdentity identity_;
    std::unique_ptr<CloneEngine> engine_;
    std::string base_;
    HelperCloneManifest manifest_;
    std::vector<process::Pidfd> started_;
};

const HelperFailure stillRunning{HelperErrorCode::cloneRunning, "请先退出这个分身，再执行删除。", {}, {}};

// The name begins with the payload's name, "Sample", yet must be treated as a helper: only a whole
// program name marks the payload.
TEST_F(OrphanedHelperTest, StopsTheCallersOrphanedHelpers) {
    auto& helper = start("Sample-Helper --type=renderer");
    ASSERT_TRUE(terminate().hasValue());
    EXPECT_TRUE(helper.waitForExit(2000));
}

TEST_F(OrphanedHelperTest, AnotherUsersLookAlikeNeitherBlocksNorIsSignalled) {
    auto& mimic = start("VelmarGatekeeper", /*asCaller=*/false);
    ASSERT_TRUE(terminate().hasValue());
    // Still running after 200 ms, so it was not merely overlooked in the result but also not
    // signalled.
    EXPECT_FALSE(mimic.waitForExit(200));
}

TEST_F(OrphanedHelperTest, TheRunningPayloadOrLauncherRefuses) {
    for (const char* program : {"Sample", "VelmarGatekeeper --velmar-launch-token x"}) {
        auto& running = start(program);
        EXPECT_EQ(terminate().error(), stillRunning) << program;
        EXPECT_FALSE(running.waitForExit(0)) << program;
        // The first program must be gone before the next round, or the second refusal could be due
        // to it.
        running.sendSignal(SIGKILL);
        running.waitForExit(2000);
    }
}

// Without a manifest nothing tells a helper from the clone's own program, so any process of the
// clone is a reason to refuse.
TEST_F(OrphanedHelperTest, AnUnprotectedCloneWithProcessesRefuses) {
    start("Helper");
    EXPECT_EQ(engine_->terminateGatekeeperProcesses(engine_->layoutFor(identity_), std::nullopt,
                                                    "请先退出这个分身，再执行删除。")
                  .error(),
              stillRunning);
}

TEST_F(OrphanedHelperTest, AHelperThatIgnoresTheRequestRefusesAfterTheLastListing) {
    auto& stubborn = start("Helper", true, /*ignoresTerm=*/true);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(terminate().error(), stillRunning);
    // The refusal may come only after the engine has given the helper time to exit; an immediate
    // one would fail here. The helper must also survive, which shows that no SIGKILL follows the
    // ignored SIGTERM.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1800));
    EXPECT_FALSE(stubborn.waitForExit(0));
}

}  // namespace
}  // namespace velmar::helper
