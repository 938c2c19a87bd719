// The keeper signals only the processes of its session: a pid listed a moment ago that went to
// another process of the user's is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/tools/clonebus/SessionSignals.h"

namespace velmar::tools {
namespace {

// A process that waits for a signal; its pid.
pid_t sleeper() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    return pid;
}

// A process below `parent` (a child of this process that starts it and waits).
std::pair<pid_t, pid_t> parentWithChild() {
    int ready[2];
    if (::pipe(ready) != 0) return {};
    pid_t parent = ::fork();
    if (parent == 0) {
        pid_t child = sleeper();
        (void)!::write(ready[1], &child, sizeof child);
        ::waitpid(child, nullptr, 0);
        ::pause();
        ::_exit(0);
    }
    pid_t child = 0;
    (void)!::read(ready[0], &child, sizeof child);
    ::close(ready[0]);
    ::close(ready[1]);
    return {parent, child};
}

bool endsBySignal(pid_t pid) {
    for (int look = 0; look < 200; ++look) {
        if (::kill(pid, 0) != 0) return true;
        std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
        std::string field;
        for (int i = 0; i < 3 && status >> field; ++i) {
        }
        if (field == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Its children and theirs are signalled; a process whose parent is none of the session's, as
// one that took over a listed pid has, is not.
TEST(SessionSignals, OnlyTheSessionsProcessesAreSignalled) {
    const auto [member, below] = parentWithChild();
    const auto [stranger, strangersChild] = parentWithChild();
    ASSERT_GT(below, 0);
    ASSERT_GT(strangersChild, 0);

    signalSessionProcesses(::getpid(), {member, below}, {below, strangersChild}, SIGTERM);
    EXPECT_TRUE(endsBySignal(below));
    EXPECT_FALSE(endsBySignal(strangersChild)) << "a process outside the session was signalled";

    for (pid_t pid : {strangersChild, member, stranger}) ::kill(pid, SIGKILL);
    for (pid_t pid : {member, stranger}) ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace velmar::tools
