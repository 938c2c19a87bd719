// Root's side of a clone's session (launchctl --clone-session) starts the session's opener for
// whatever of the user's holds the session's channel: the keeper asks once, but code the
// caller's environment loads into the keeper can ask again and again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"
#include "platform/process/ProcessInfo.h"
#include "tests/platform/tools/ToolTestSupport.h"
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

}  // namespace
}  // namespace velmar::testing
