/*
 * Kills a separate saver process at random moments while it alternates two states in one file, and
 * checks after each kill that the file holds one of them byte for byte. The test builds both
 * expected texts itself, from the same counts and the seeds 1 and 2 that the saver uses, so the
 * two programs must generate identical states. Each round starts a new saver on the same file,
 * waits for its first save, sleeps briefly, kills it and reads the file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "app/model/JSONWorkspaceRepository.h"
#include "tests/app/model/StateTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

using testing::fileBytes;
using testing::generatedState;

// Kept as strings because execl hands them on as arguments; the test converts the same strings to
// numbers, so its expected texts cannot drift from the saver's.
constexpr const char* workspaces = "30";
constexpr const char* entries = "10";
constexpr const char* clones = "40";

// Starts the saver and waits (at most five seconds) until it has saved the first state.
pid_t startSaver(const std::filesystem::path& file) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::execl(VELMAR_STATE_FILE_SAVER, VELMAR_STATE_FILE_SAVER, file.c_str(), workspaces, entries, clones,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    // poll also returns when the pipe hangs up: if execl fails, the child exits with 127, read
    // gives 0 and the start fails without the full wait. That needs the parent's write end closed
    // first.
    pollfd ready{output[0], POLLIN, 0};
    char line[8] = {};
    bool started = ::poll(&ready, 1, 5000) == 1 && ::read(output[0], line, sizeof line) > 0;
    ::close(output[0]);
    if (!started) {
        ::kill(child, SIGKILL);
        velmar::testing::waitForExit(child);
        return -1;
    }
    return child;
}

// A saving process killed at any moment leaves one of the two whole files, never a
// mixture, an empty file or none.
TEST(StateFileKill, LeavesTheOldFileOrTheNewOneNeverAMixture) {
    velmar::testing::TemporaryFolder folder;
    const auto file = folder.path() / "Velmar/state-v1.json";
    const auto sizeOf = [](const char* n) { return static_cast<std::size_t>(std::stoul(n)); };
    const std::string first = json::writePretty(generatedState(sizeOf(workspaces), sizeOf(entries), sizeOf(clones), 1).toJson()).value();
    const std::string second = json::writePretty(generatedState(sizeOf(workspaces), sizeOf(entries), sizeOf(clones), 2).toJson()).value();
    ASSERT_EQ(first.size(), second.size()) << "a torn file could otherwise pass for a whole one by its size";

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMicroseconds(0, 25000);
    std::set<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    int kills = 0;
    for (; kills < 20 && std::chrono::steady_clock::now() < deadline; ++kills) {
        pid_t saver = startSaver(file);
        ASSERT_GT(saver, 0) << "the saver did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ASSERT_EQ(::kill(saver, SIGKILL), 0);
        EXPECT_EQ(velmar::testing::waitForExit(saver), -SIGKILL);
        const std::string onDisk = fileBytes(file);
        ASSERT_TRUE(onDisk == first || onDisk == second) << "after kill " << kills << ": " << onDisk.size() << " bytes";
        seen.insert(onDisk == first ? "first" : "second");
    }
    // The deadline may end the loop before 20 kills on a slow machine; fewer than 8 would prove
    // too little.
    EXPECT_GE(kills, 8);
    EXPECT_EQ(seen.size(), 2u) << "the kills all fell on one of the two states";
}

}  // namespace
}  // namespace velmar::app
