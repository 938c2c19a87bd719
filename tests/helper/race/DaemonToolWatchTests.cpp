// The race agent's watch of the daemon's processes, on this test's own process: children that
// any of its threads starts, and their children, are seen coming and going.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/helper/race/agent/DaemonToolWatch.h"

namespace velmar::race {
namespace {

// Adds up the changes the watch reports until they reach `expected`, for a few seconds at most.
std::size_t changesReaching(DaemonToolWatch& watch, std::size_t expected) {
    std::size_t seen = 0;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         seen < expected && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        seen += watch.changes();
    return seen;
}

TEST(DaemonToolWatchTest, SeesProcessesStartedByAnyThreadAndTheirChildrenComeAndGo) {
    DaemonToolWatch watch(::getpid());
    watch.changes();

    pid_t child = -1;
    std::thread([&] {
        child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            if (::fork() == 0) ::pause();
            ::pause();
            ::_exit(0);
        }
    }).join();
    ASSERT_GT(child, 0);
    EXPECT_EQ(changesReaching(watch, 2), 2u);

    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(changesReaching(watch, 2), 2u);
}

}  // namespace
}  // namespace velmar::race
