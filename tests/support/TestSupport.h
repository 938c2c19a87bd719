#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/system/SystemPaths.h"

namespace velmar::testing {

// A system root for one test: a fresh root-owned 0755 folder below /var/lib/velmar-tests
// (never under /tmp: the daemon walks the root's chain of folders and refuses any that a
// user could write), removed with everything in it at the end.
class TemporaryRoot {
public:
    TemporaryRoot();
    ~TemporaryRoot();
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }
    SystemPaths systemPaths() const { return SystemPaths(path_); }

private:
    std::filesystem::path path_;
};

// A scratch folder (may be under /tmp) removed at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The unprivileged account that scripts/install-deps creates.
struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::filesystem::path home;
};

inline constexpr char testUserName[] = "velmartest";
// Why a test that needs the account fails (never skips) without it.
inline constexpr char missingTestUser[] = "the account velmartest is missing: scripts/install-deps creates it";

// The test account, when it exists; a test that needs it fails without it.
std::optional<TestUser> testUser();

// A second account, for tests where another user is involved; unlike the first it is an
// administrator (a member of "sudo"). scripts/install-deps creates it; this makes it when
// it is missing.
inline constexpr char secondTestUserName[] = "velmartest2";
std::optional<TestUser> secondTestUser();

// Runs `body` in a forked child that has dropped to the user (groups, gid, uid) and gives
// the child's exit status (the body's return value), or -signal when it was killed.
int runAsUser(const TestUser& user, const std::function<int()>& body);

// A socket listening at the path, bound by a process of the user, whom the kernel then names
// as its listener. That process has ended; the test holds the socket.
velmar::fs::UniqueFd listenAsUser(const TestUser& user, const std::filesystem::path& path);

// How long a test waits for a child it started: past it the child is killed.
inline constexpr std::chrono::seconds childLimit{300};
// What waitForExit gives for a child that had to be killed at the limit.
inline constexpr int notEndedInTime = -1001;

// Waits for a child and gives its exit status, or -signal.
int waitForExit(pid_t pid);

// A process as /proc/PID/stat tells it: its name, state letter ('Z' for a zombie, 'T' stopped)
// and parent; none once it is gone. Read without exceptions: the process may end meanwhile.
struct ProcessStatus {
    std::string name;
    char state = '?';
    pid_t parent = 0;
};
std::optional<ProcessStatus> processStatus(pid_t pid);
// Whether the process runs: it is there and not a zombie.
bool processRuns(pid_t pid);

// Gives a program to root and the application's group, set-group-ID (mode 2755), as the
// application is installed; throws when the machine has no such group.
void giveToApplicationGroup(const std::filesystem::path& executable);

struct CommandResult {
    int status = -1;  // exit status, or -signal
    std::string standardOutput;
    std::string standardError;
};

// Runs a program with arguments (no shell), capturing both outputs. `environment` entries
// ("NAME=value") are added to the current environment. Killed at the child limit.
CommandResult runCommand(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

// Writes a whole file, creating its folders; `mode` applies to the file.
void writeTextFile(const std::filesystem::path& path, const std::string& contents, unsigned mode = 0644);
std::string readTextFile(const std::filesystem::path& path);

// Gives a whole tree to a user (lchown, never following links).
void chownTree(const std::filesystem::path& path, uid_t uid, gid_t gid);

// A process's resident memory now (VmRSS) and at its peak since the last reset (VmHWM), in
// bytes; pid 0 is this process.
std::size_t residentBytes(pid_t pid = 0);
std::size_t peakResidentBytes(pid_t pid = 0);
void resetPeakResidentBytes(pid_t pid = 0);

}  // namespace velmar::testing
