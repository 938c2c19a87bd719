#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process/Pidfd.h"
#include "platform/process/ProcessInfo.h"
#include "platform/values/SecureRandom.h"
#include "tests/support/TestSupport.h"

namespace velmar::process {
namespace {

// A child that runs a program until killed; reaped at the end.
class Child {
public:
    explicit Child(std::vector<std::string> arguments) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        testing::waitForExit(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits until the child's executable is `program` (the exec has happened).
bool waitUntilRunning(pid_t pid, const std::filesystem::path& program) {
    for (int i = 0; i < 500; ++i) {
        auto path = executablePath(pid);
        std::error_code error;
        if (path && std::filesystem::equivalent(*path, program, error)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A sleep duration no other process is likely to be running with, to find our child by.
std::string uniqueDuration() {
    return std::to_string(secureRandomBytes(1)[0] % 50 + 1000) + "." + std::to_string(::getpid());
}

TEST(ExecutablePathTest, OfThisProcessAndOfAChild) {
    auto self = executablePath(::getpid());
    ASSERT_TRUE(self);
    EXPECT_TRUE(std::filesystem::equivalent(*self, "/proc/self/exe"));

    Child child({"/bin/sleep", "1000"});
    ASSERT_TRUE(waitUntilRunning(child.pid(), "/bin/sleep"));
    EXPECT_TRUE(std::filesystem::equivalent(*executablePath(child.pid()), "/bin/sleep"));

    EXPECT_FALSE(executablePath(0));
    EXPECT_FALSE(executablePath(-1));
}

TEST(ExecutablePathTest, StripsTheDeletedSuffixOfARemovedBinary) {
    testing::TemporaryRoot root;
    auto copy = root.path() / "sleep copy";
    std::filesystem::copy_file("/bin/sleep", copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));

    Child child({copy.string(), "1000"});
    ASSERT_TRUE(waitUntilRunning(child.pid(), copy));
    std::filesystem::remove(copy);

    auto path = executablePath(child.pid());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, copy);
}

TEST(ExecutablePathTest, ThroughAPidfdIsWithdrawnOnceTheProcessEnded) {
    Child child({"/bin/sleep", "1000"});
    ASSERT_TRUE(waitUntilRunning(child.pid(), "/bin/sleep"));
    auto pidfd = Pidfd::open(child.pid());
    ASSERT_TRUE(pidfd);
    auto path = executablePathOfPidfd(pidfd->fd());
    ASSERT_TRUE(path);
    EXPECT_TRUE(std::filesystem::equivalent(*path, "/bin/sleep"));
    auto withKnownPid = executablePathOfPidfd(pidfd->fd(), child.pid());
    ASSERT_TRUE(withKnownPid);
    EXPECT_EQ(*withKnownPid, *path);
    EXPECT_FALSE(pidfd->hasExited());

    // Ended but not yet reaped, then reaped; a live process under the pid, as a recycled pid
    // would be, is not taken for it either.
    ASSERT_TRUE(pidfd->sendSignal(SIGKILL));
    ASSERT_TRUE(pidfd->waitForExit(5000));
    EXPECT_FALSE(executablePathOfPidfd(pidfd->fd()));
    EXPECT_FALSE(executablePathOfPidfd(pidfd->fd(), child.pid()));
    EXPECT_FALSE(executablePathOfPidfd(pidfd->fd(), ::getpid()));
    child.stop();
    EXPECT_FALSE(executablePathOfPidfd(pidfd->fd()));
    EXPECT_FALSE(executablePathOfPidfd(pidfd->fd(), child.pid()));
    EXPECT_FALSE(pidfd->sendSignal(SIGKILL));
    EXPECT_EQ(errno, ESRCH);
}

const ProcessEntry* findProcess(const std::vector<ProcessEntry>& entries, pid_t pid) {
    for (const auto& entry : entries)
        if (entry.pid == pid) return &entry;
    return nullptr;
}

TEST(ListProcessesTest, SeesAChildWithItsArgumentsAndParent) {
    std::string tag = uniqueDuration();
    Child child({"/bin/sleep", tag});
    ASSERT_TRUE(waitUntilRunning(child.pid(), "/bin/sleep"));

    auto listed = listProcesses();
    ASSERT_TRUE(listed.hasValue()) << listed.error().message;
    const auto& entries = *listed;
    const ProcessEntry* entry = findProcess(entries, child.pid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->arguments, (std::vector<std::string>{"/bin/sleep", tag}));
    EXPECT_EQ(entry->commandLine(), "/bin/sleep " + tag);
    EXPECT_EQ(entry->parentPid, ::getpid());
    EXPECT_EQ(entry->effectiveUid, ::geteuid());
    ASSERT_TRUE(entry->executable);
    EXPECT_TRUE(std::filesystem::equivalent(*entry->executable, "/bin/sleep"));

    EXPECT_NE(findProcess(entries, ::getpid()), nullptr);
    child.stop();
    EXPECT_FALSE(readProcess(child.pid()));
}

TEST(ListProcessesTest, ShowsTheEffectiveUidOfAChildRunAsAnotherUser) {
    auto user = testing::testUser();
    ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
    std::string tag = uniqueDuration();
    // The child drops to the user and becomes sleep. It is forked while this process has no
    // other thread: on its way it reads the user's groups, which is not safe in the child of a
    // process whose other threads may hold locks (under AddressSanitizer it could hang there).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::initgroups(user->name.c_str(), user->gid) == 0 && ::setresgid(user->gid, user->gid, user->gid) == 0 &&
            ::setresuid(user->uid, user->uid, user->uid) == 0)
            ::execl("/bin/sleep", "/bin/sleep", tag.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }

    const ProcessEntry* found = nullptr;
    std::vector<ProcessEntry> entries;
    for (int i = 0; i < 500 && !found; ++i) {
        auto listed = listProcesses();
        EXPECT_TRUE(listed.hasValue());
        entries = listed ? std::move(*listed) : std::vector<ProcessEntry>{};
        for (const auto& entry : entries)
            if (entry.parentPid == ::getpid() && entry.arguments == std::vector<std::string>{"/bin/sleep", tag})
                found = &entry;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_t pid = found ? found->pid : -1;
    if (found) {
        EXPECT_EQ(found->effectiveUid, user->uid);
    }
    ::kill(child, SIGKILL);
    testing::waitForExit(child);
    ASSERT_NE(pid, -1) << "the child never showed up";
}

}  // namespace
}  // namespace velmar::process
