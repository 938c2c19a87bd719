// Root's side of a clone's session (launchctl --clone-session) starts the session's opener for
// whatever of the user's holds the session's channel: the keeper asks once, but code the
// caller's environment loads into the keeper can ask again and again. And whatever the user's
// processes do with the channel or the start, root's side ends by its limit, and a user has only
// a few of them at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"
#include "platform/process/ProcessInfo.h"
#include "tests/platform/tools/ToolTestSupport.h"
#include "platform/tools/launchctl/CloneSessionLimits.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr char cloneFolder[] = "Library/Application Support/Velmar/Clones/c00AA11BB22CC33DD";

// Whether `condition` comes to hold within 20 seconds.
template <class Condition>
bool eventually(Condition condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; !condition(); std::this_thread::sleep_for(20ms))
        if (std::chrono::steady_clock::now() >= deadline) return false;
    return true;
}

// The running processes whose command line is `words`.
std::vector<pid_t> processesRunning(const std::vector<std::string>& words) {
    std::vector<pid_t> found;
    auto listed = process::listProcesses();
    if (!listed) return {0};
    for (const auto& entry : *listed)
        if (entry.arguments == words) found.push_back(entry.pid);
    return found;
}

// The children of `parent` that have ended and not been reaped.
std::vector<pid_t> zombiesOf(pid_t parent) {
    std::vector<pid_t> zombies;
    for (const auto& entry : fsys::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // "PID (COMMAND) STATE PPID ...", the command possibly with blanks or parentheses.
        const auto end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream rest(stat.substr(end + 1));
        std::string state;
        pid_t parentPid = 0;
        if (rest >> state >> parentPid && state == "Z" && parentPid == parent)
            zombies.push_back(std::stoi(name));
    }
    return zombies;
}

// A second request is refused, and the one opener started is never root's zombie: it is no child
// of root's side, and once it has ended (with its keeper) it is gone while the session goes on.
TEST(SessionOpenerTest, OnlyOneIsStartedAndItLeavesNoZombie) {
    auto user = testUser();
    ASSERT_TRUE(user) << missingTestUser;
    TemporaryRoot root;
    const auto home = root.path() / "home";
    fsys::create_directories(home / cloneFolder);
    const auto results = root.path() / "results";
    fsys::create_directories(results);
    chownTree(home, user->uid, user->gid);
    chownTree(results, user->uid, user->gid);
    // The home held open as the daemon holds it, and inherited by launchctl under its number.
    fs::UniqueFd heldHome(::open(home.c_str(), O_PATH | O_DIRECTORY));
    ASSERT_TRUE(heldHome);

    const auto answers = results / "answers";
    auto session = std::async(std::launch::async, [&] {
        return runTool("launchctl", {"asuser", std::to_string(user->uid), "--clone-session",
                                     fs::descriptorPath(heldHome.get(), cloneFolder), VELMAR_CHANNEL_FIXTURE, "2",
                                     answers.string(), (results / "go").string()});
    });
    auto said = waitForFile(answers, 30s);
    ASSERT_TRUE(said) << "the channel's requests were not answered";
    const auto lines = linesOf(*said);
    ASSERT_EQ(lines.size(), 3u) << *said;
    const pid_t rootsSide = std::stoi(lines[0].substr(std::string("parent ").size()));
    EXPECT_EQ(lines[1], "ok");
    EXPECT_TRUE(lines[2].starts_with("refused ")) << lines[2];

    const std::vector<std::string> opener{(buildToolsFolder() / "usersession").string(), "--serve",
                                          answers.string() + ".record"};
    // The opener ends with its keeper, which the fixture has ended; while the session goes on it
    // leaves nothing behind, not even a process table entry.
    EXPECT_TRUE(eventually([&] { return processesRunning(opener).empty(); }));
    EXPECT_TRUE(eventually([&] { return zombiesOf(rootsSide).empty(); })) << "an opener stays root's zombie";

    writeTextFile(results / "go", "go\n");
    EXPECT_EQ(session.get().status, 0);
}

// The user's side of a start, as the session's channel fixture plays it (asking for nothing): its
// folders, and launchctl's run of it below a system root of the test's own.
class SessionStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = testUser();
        ASSERT_TRUE(user_) << missingTestUser;
        fsys::create_directories(home() / cloneFolder);
        fsys::create_directories(results());
        chownTree(home(), user_->uid, user_->gid);
        chownTree(results(), user_->uid, user_->gid);
        heldHome_.reset(::open(home().c_str(), O_PATH | O_DIRECTORY));
        ASSERT_TRUE(heldHome_);
    }
    void TearDown() override {
        if (user_) writeTextFile(go(), "go\n");
    }

    fsys::path home() const { return root_.path() / "home"; }
    fsys::path results() const { return root_.path() / "results"; }
    fsys::path go() const { return results() / "go"; }

    // launchctl's start of a clone session whose `open` writes "parent PID" to `answers`, then
    // runs until `go()` exists.
    std::vector<std::string> arguments(const fsys::path& answers) const {
        return {"asuser", std::to_string(user_->uid), "--clone-session", fs::descriptorPath(heldHome_.get(), cloneFolder),
                VELMAR_CHANNEL_FIXTURE, "0", answers.string(), go().string()};
    }
    std::future<CommandResult> start(const fsys::path& answers) {
        return std::async(std::launch::async, [this, answers] {
            return runTool("launchctl", arguments(answers), {"VELMAR_SYSTEM_ROOT=" + root_.path().string()});
        });
    }

    TemporaryRoot root_;
    std::optional<TestUser> user_;
    fs::UniqueFd heldHome_;
};

// The start keeps the session's channel open and does not end (a process of the user's may hold
// a copy of the channel; the user may stop their `open`): root's side closes its end and stops
// waiting by its limit, says so, and leaves the start running, no zombie of its own.
TEST_F(SessionStartTest, RootsSideEndsByItsLimitAndLeavesTheStartRunning) {
    const auto answers = results() / "answers";
    const auto errors = root_.path() / "errors";
    const auto began = std::chrono::steady_clock::now();
    // Its end is awaited, not its outputs': the start it leaves running holds them.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto words = arguments(answers);
    words.insert(words.begin(), (buildToolsFolder() / "launchctl").string());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string rootVariable = "VELMAR_SYSTEM_ROOT=" + root_.path().string();
    std::vector<char*> environment{rootVariable.data(), nullptr};
    pid_t rootsSide = 0;
    ASSERT_EQ(::posix_spawn(&rootsSide, argv[0], &actions, nullptr, argv.data(), environment.data()), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    auto session = std::async(std::launch::async, [&] { return waitForExit(rootsSide); });
    auto said = waitForFile(answers, 30s);
    ASSERT_TRUE(said) << "the start did not run";
    EXPECT_EQ(linesOf(*said).at(0), "parent " + std::to_string(rootsSide));
    const pid_t start = [&] {
        const auto listed = process::listProcesses();
        for (const auto& entry : listed ? *listed : std::vector<process::ProcessEntry>{})
            if (entry.parentPid == rootsSide && entry.effectiveUid == user_->uid) return entry.pid;
        return pid_t{0};
    }();
    ASSERT_GT(start, 0);

    const int status = session.get();
    const auto took = std::chrono::steady_clock::now() - began;
    const auto message = readTextFile(errors);
    EXPECT_EQ(status, tools::startUnsettledStatus) << message;
    EXPECT_NE(message.find("did not end within 30 seconds"), std::string::npos) << message;
    EXPECT_GE(took, tools::sessionServingLimit - 1s);
    EXPECT_LT(took, tools::sessionServingLimit + 30s);
    EXPECT_TRUE(processRuns(start)) << "the start was ended";
    EXPECT_TRUE(zombiesOf(rootsSide).empty());
}

// Root's sides of one user's sessions are few at once: the one past them is refused at once, and
// says why; the others serve on.
TEST_F(SessionStartTest, AUserHasOnlyAFewAtOnce) {
    std::vector<std::future<CommandResult>> sessions;
    for (std::size_t i = 0; i < tools::sessionServersPerUser; ++i) {
        const auto answers = results() / ("answers-" + std::to_string(i));
        sessions.push_back(start(answers));
        ASSERT_TRUE(waitForFile(answers, 30s)) << "start " << i << " did not run";
    }
    auto refused = start(results() / "answers-refused").get();
    EXPECT_EQ(refused.status, tools::sessionServersBusyStatus);
    EXPECT_NE(refused.standardError.find("clone starts under way already"), std::string::npos) << refused.standardError;
    EXPECT_FALSE(fsys::exists(results() / "answers-refused")) << "the start past the few ran";

    writeTextFile(go(), "go\n");
    for (auto& session : sessions) EXPECT_EQ(session.get().status, 0);
    // Their places are free again.
    auto later = start(results() / "answers-later");
    EXPECT_EQ(later.get().status, 0);
}

}  // namespace
}  // namespace velmar::testing
