#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "helper/cloneengine/CloneProcesses.h"
#include "helper/cloneengine/ProcessCommandRunner.h"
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
constexpr char prefix[] = "/Users/u/Library/Application Support/Velmar/Clones/c0123456789abcdef/Clone.app/Contents/MacOS/";

// --- Parsing the listing ---------------------------------------------------------------------------

struct LineCase {
    const char* name;
    std::string line;
    std::optional<ManagedCloneProcess> expected;
};

class ProcessLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProcessLineTest, KeepsProcessesRunningFromTheClone) {
    EXPECT_EQ(parseProcessList(GetParam().line, prefix), GetParam().expected);
}

const std::string launcher = std::string(prefix) + "VelmarGatekeeper";

INSTANTIATE_TEST_SUITE_P(
    Lines, ProcessLineTest,
    ::testing::Values(
        LineCase{"LauncherWithArguments", "  412     1   501 " + launcher + " --velmar-launch-token abc",
                 ManagedCloneProcess{412, 1, 501, launcher + " --velmar-launch-token abc"}},
        LineCase{"AnotherCloneWithALongerShortID",
                 "412 1 501 /Users/u/Library/Application Support/Velmar/Clones/c0123456789abcdef0/Clone.app/Contents/"
                 "MacOS/VelmarGatekeeper",
                 std::nullopt},
        LineCase{"FrameworkInsideContents",
                 "412 1 501 /Users/u/Library/Application Support/Velmar/Clones/c0123456789abcdef/Clone.app/Contents/"
                 "Frameworks/Helper",
                 std::nullopt},
        LineCase{"KernelTask", "0 0 0 " + launcher, std::nullopt},
        LineCase{"UserColumnNotANumber", "412 1 root " + launcher, std::nullopt},
        LineCase{"TwoSpacesBeforeTheCommand", "412 1 501  " + launcher, std::nullopt},
        LineCase{"ThreeColumnsOnly", "412 1 501", std::nullopt},
        LineCase{"ParentOutOfRange", "412 99999999999 501 " + launcher, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessListing, SplitsAtEveryKindOfLineBreak) {
    auto lines = splitProcessListLines("a\r\nb\rc\n\nd\u2028e\u0085f");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "c", "d", "e", "f"}));
}

// --- Listing through ps --------------------------------------------------------------------------

TEST(ProcessListing, CountsOnlyTheCallersProcesses) {
    const fsys::path home = "/Users/u";
    const auto identity = CloneIdentity::derivedFrom(cloneID);
    auto engine = makeEngine(home, 501, 20, std::make_shared<ScriptedCommandRunner>(
                                                [&](const std::string& executable, const std::vector<std::string>& arguments) {
                                                    EXPECT_EQ(executable, tool::ps);
                                                    EXPECT_EQ(arguments, processListArguments());
                                                    const std::string base =
                                                        "/Users/u/Library/Application Support/Velmar/Clones/c" +
                                                        identity.shortID + "/Clone.app/Contents/MacOS/";
                                                    return toolOutput(0, "  10 1 501 " + base + "Sample\n"
                                                                         "  11 1 0 " + base + "Sample\n"
                                                                         "  12 1 501 /usr/bin/other\n");
                                                }));
    auto processes = engine->listCloneProcesses(engine->layoutFor(identity));
    ASSERT_TRUE(processes.hasValue());
    ASSERT_EQ(processes->size(), 1u);
    EXPECT_EQ(processes->front().processIdentifier, 10);
}

TEST(ProcessListing, AFailingListingCannotConfirmAnything) {
    auto engine = makeEngine("/Users/u", 501, 20, std::make_shared<ScriptedCommandRunner>([](auto&, auto&) {
                                 return toolOutput(1, "", "ps: broken\n");
                             }));
    auto processes = engine->listCloneProcesses(engine->layoutFor(CloneIdentity::derivedFrom(cloneID)));
    ASSERT_FALSE(processes.hasValue());
    EXPECT_EQ(processes.error(),
              (HelperFailure{HelperErrorCode::internalFailure, "无法确认分身是否仍在运行。", {}, {}}));
}

// --- Stopping orphaned helpers, with real processes --------------------------------------------------

// Starts `argv0 60` from /bin/sleep as an orphan (its parent exits at once, so it is adopted
// by process 1), as `user` when given, ignoring SIGTERM when asked. Gives a pidfd of it.
process::Pidfd startOrphan(const std::string& argv0, const std::optional<TestUser>& user, bool ignoresTerm = false) {
    int report[2];
    EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t middle = ::fork();
    if (middle == 0) {
        if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
                     ::setresuid(user->uid, user->uid, user->uid) != 0))
            ::_exit(2);
        pid_t orphan = ::fork();
        if (orphan == 0) {
            if (ignoresTerm) ::signal(SIGTERM, SIG_IGN);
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
    velmar::testing::waitForExit(middle);
    auto pidfd = process::Pidfd::open(orphan);
    EXPECT_TRUE(pidfd.has_value());
    // Wait until the orphan runs its new program under its new name.
    for (int i = 0; i < 200; ++i) {
        auto entry = process::readProcess(orphan);
        if (entry && !entry->arguments.empty() && entry->arguments.front() == argv0 && entry->parentPid == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pidfd ? std::move(*pidfd) : process::Pidfd();
}

class OrphanedHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = caller();
        if (!user_) GTEST_SKIP() << "no test account";
        if (::getpid() == 1 || ::prctl(PR_GET_CHILD_SUBREAPER, &subreaper_) != 0 || subreaper_)
            GTEST_SKIP() << "orphans would not be adopted by process 1";
        identity_ = CloneIdentity::derivedFrom(Uuid::random());
        engine_ = makeEngine(user_->home, user_->uid, user_->gid,
                             std::make_shared<ProcessCommandRunner>(SystemTools(SystemPaths("/"))));
        base_ = engine_->layoutFor(identity_).cloneApplication().string() + "/Contents/MacOS/";
        manifest_.payloadExecutableName = "Sample";
        manifest_.launchGatekeeperVersion = 9;
    }

    void TearDown() override {
        for (auto& started : started_)
            if (started.isValid()) started.sendSignal(SIGKILL);
    }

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

TEST_F(OrphanedHelperTest, StopsTheCallersOrphanedHelpers) {
    auto& helper = start("Sample-Helper --type=renderer");
    ASSERT_TRUE(terminate().hasValue());
    EXPECT_TRUE(helper.waitForExit(2000));
}

TEST_F(OrphanedHelperTest, AnotherUsersLookAlikeNeitherBlocksNorIsSignalled) {
    auto& mimic = start("VelmarGatekeeper", /*asCaller=*/false);
    ASSERT_TRUE(terminate().hasValue());
    EXPECT_FALSE(mimic.waitForExit(200));
}

TEST_F(OrphanedHelperTest, TheRunningPayloadOrLauncherRefuses) {
    for (const char* program : {"Sample", "VelmarGatekeeper --velmar-launch-token x"}) {
        auto& running = start(program);
        EXPECT_EQ(terminate().error(), stillRunning) << program;
        EXPECT_FALSE(running.waitForExit(0)) << program;
        running.sendSignal(SIGKILL);
        running.waitForExit(2000);
    }
}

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
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1800));
    EXPECT_FALSE(stubborn.waitForExit(0));
}

}  // namespace
}  // namespace velmar::helper
