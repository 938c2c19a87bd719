#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/SystemPaths.h"
#include "tests/support/TestSupport.h"

// A real daemon on a temporary system root, filled by the install step, and a client that
// runs as an ordinary user from a signed application bundle.
namespace velmar::testing {

// What `DESTDIR=<root> cmake --install <build> --component helper` puts there: the daemon,
// its job description, the launcher and its resources, our tools and the trust anchor.
void installHelperComponents(const std::filesystem::path& root);

// How the probe client is signed, if at all, and installed.
struct ProbeSigning {
    std::optional<std::string> identifier;  // none: unsigned
    // Installed as the application is: root's, set-group-ID to the application's group, so
    // that its connections carry that group.
    bool setGroupID = true;
};

// A program as "<root>/Applications/<name>.app", its executable in Contents/MacOS, signed
// with the build's development leaf under the identifier (and installed as the signing
// says). Gives the executable.
std::filesystem::path installSignedApp(const SystemPaths& paths, const std::string& name,
                                       const std::filesystem::path& program, const ProbeSigning& signing);

// The usual start of a socket test: the installed components and a client program signed as
// the kit ("com.ostry.velmakit"), which the daemon serves. Gives the client's executable.
std::filesystem::path installDaemonAndKitClient(const SystemPaths& paths, const std::filesystem::path& program);

// Wraps the root's installed daemon so that it runs in a mount namespace of its own in which
// the user's home is an empty volume of the user's: whatever the daemon, and every program it
// starts, writes there vanishes with them, and no other test sees it.
void givePrivateHomeToDaemon(const SystemPaths& paths, const TestUser& user);
// Signs what is installed as the daemon (a wrapper above, say) with the daemon's identifier,
// for clients that check the installed daemon's signature before they connect.
void signInstalledDaemon(const SystemPaths& paths);
// The same with `folder` (made for the user) as the home, so that what one daemon leaves is
// there for the next one started after it.
void giveLastingHomeToDaemon(const SystemPaths& paths, const TestUser& user, const std::filesystem::path& folder);

// The environment a daemon starts with besides its system root: this program's, or none
// (as a system service may have: no display, no language).
enum class DaemonEnvironment { inherited, empty };

// The daemon, started from the root's installed copy with the root as its system root.
class RunningDaemon {
public:
    explicit RunningDaemon(const SystemPaths& paths, DaemonEnvironment environment = DaemonEnvironment::inherited);
    ~RunningDaemon();
    RunningDaemon(const RunningDaemon&) = delete;
    RunningDaemon& operator=(const RunningDaemon&) = delete;

    pid_t pid() const { return pid_; }
    // A path as the daemon, and whatever it started, sees it.
    std::filesystem::path seen(const std::filesystem::path& path) const {
        return "/proc/" + std::to_string(pid_) + "/root" + path.string();
    }
    // Both services listen and the job's pid file is written.
    bool isListening() const;

    // Sends the signal and waits for the exit status.
    int stop(int signal = SIGTERM);
    // The exit status once the daemon ends within the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    std::size_t openDescriptorCount() const;
    std::size_t threadCount() const;
    // The daemon's resident memory now (VmRSS) and at its peak since the last reset (VmHWM).
    std::size_t residentBytes() const;
    std::size_t peakResidentBytes() const;
    void resetPeakResidentBytes() const;
    // The processor time all the daemon's threads have used: unlike the time on the clock,
    // it does not grow when the machine is busy with other work.
    std::chrono::milliseconds processorTime() const;

private:
    SystemPaths paths_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

// Runs the probe with its arguments (socket first), as the user or as root, with these
// entries ("NAME=value") added to its environment.
CommandResult runProbe(const std::filesystem::path& probe, const std::optional<TestUser>& user,
                       const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});

// The lines a command printed.
std::vector<std::string> outputLines(const CommandResult& result);

// Polls until the condition holds, for a few seconds at most.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace velmar::testing
