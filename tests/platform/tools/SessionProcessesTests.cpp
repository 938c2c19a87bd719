// What is left of a clone's session once its program has ended, told apart as the keeper tells
// it: jobs the user detached (nohup, a session or a process group of their own, and what those
// started, whatever they did to their own signals), the session's bus and what it started, and
// the rest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/tools/clonebus/SessionProcesses.h"

namespace velmar::tools {
namespace {

enum class Detaching { none, ignoresHangUp, ownSession, ownGroup };

// A process below this one that waits for a signal, detached as asked; with `child`, it starts a
// process of its own that takes the hang-up signal again, and waits for it. Its pid, and that
// child's (0 without one).
std::pair<pid_t, pid_t> leftProcess(Detaching detaching, bool child = false) {
    int ready[2];
    if (::pipe(ready) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (detaching == Detaching::ignoresHangUp) ::signal(SIGHUP, SIG_IGN);
        if (detaching == Detaching::ownSession) ::setsid();
        if (detaching == Detaching::ownGroup) ::setpgid(0, 0);
        pid_t inner = 0;
        if (child && (inner = ::fork()) == 0) {
            ::signal(SIGHUP, SIG_DFL);
            (void)!::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        if (!child) (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    pid_t inner = 0;
    if (child) {
        // The child's pid, found below its parent.
        for (int look = 0; look < 100 && !inner; ++look) {
            const auto session = SessionProcesses::below(::getpid(), -1);
            for (const auto& entry : session.all())
                if (entry.parentPid == pid) inner = entry.pid;
            if (!inner) ::usleep(10'000);
        }
    }
    return {pid, inner};
}

bool holds(const std::vector<pid_t>& pids, pid_t pid) { return std::ranges::find(pids, pid) != pids.end(); }

class LeftInTheSession : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t pid : below) ::kill(pid, SIGKILL);
        for (pid_t pid : started) ::kill(pid, SIGKILL);
        for (pid_t pid : started) ::waitpid(pid, nullptr, 0);
    }
    // Ended with the test: the process and its child.
    std::pair<pid_t, pid_t> keep(std::pair<pid_t, pid_t> made) {
        started.push_back(made.first);
        if (made.second) below.push_back(made.second);
        return made;
    }
    std::vector<pid_t> started, below;
};

TEST_F(LeftInTheSession, DetachedJobsAreToldFromTheBusAndFromWhatTheProgramLeft) {
    const pid_t left = keep(leftProcess(Detaching::none)).first;
    const pid_t nohup = keep(leftProcess(Detaching::ignoresHangUp)).first;
    const pid_t setsid = keep(leftProcess(Detaching::ownSession)).first;
    const pid_t ownGroup = keep(leftProcess(Detaching::ownGroup)).first;
    const auto [nohupParent, takesHangUpAgain] = keep(leftProcess(Detaching::ignoresHangUp, true));
    // The bus, and what it started (in the session, taking the hang-up signal).
    const auto [bus, busService] = keep(leftProcess(Detaching::none, true));
    ASSERT_GT(takesHangUpAgain, 0);
    ASSERT_GT(busService, 0);

    const auto session = SessionProcesses::below(::getpid(), bus);
    const auto detached = session.detachedJobs();
    const auto rest = session.leftBehind();
    for (pid_t pid : {nohup, setsid, ownGroup, nohupParent, takesHangUpAgain}) {
        EXPECT_TRUE(holds(detached, pid)) << pid;
        EXPECT_FALSE(holds(rest, pid)) << pid;
        EXPECT_FALSE(session.isProgramSide(pid)) << pid;
    }
    EXPECT_TRUE(holds(rest, left));
    EXPECT_FALSE(holds(detached, left));
    EXPECT_TRUE(session.isProgramSide(left));
    for (pid_t pid : {bus, busService}) {
        EXPECT_FALSE(holds(detached, pid)) << "a helper taken for a job";
        EXPECT_FALSE(holds(rest, pid)) << "a helper taken for what the program left";
    }
    EXPECT_FALSE(holds(session.allButTheBus(), bus));
    EXPECT_TRUE(holds(session.allButTheBus(), busService));
}

}  // namespace
}  // namespace velmar::tools
