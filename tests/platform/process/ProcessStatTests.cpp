// The kernel's status line of a process read for its parent, group, session and start, whatever
// its command's name holds (a name may hold brackets and spaces, which end the name's field).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/ProcessStat.h"

namespace velmar::process {
namespace {

TEST(ProcessStatTest, ReadsAChildWhoseNameHoldsBracketsAndSpaces) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_NAME, "x) 1 2 3 (y");
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    const auto stat = readProcessStat(child);
    const auto own = readProcessStat(::getpid());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(stat);
    ASSERT_TRUE(own);
    EXPECT_EQ(stat->parent, ::getpid());
    EXPECT_EQ(stat->processGroup, child);
    EXPECT_EQ(stat->session, ::getsid(0));
    EXPECT_GE(stat->startTime, own->startTime);
    EXPECT_FALSE(readProcessStat(child)) << "a process that has gone";
}

}  // namespace
}  // namespace velmar::process
