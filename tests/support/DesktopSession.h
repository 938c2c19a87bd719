#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace velmar::testing {

// A desktop session of the test account for one test, below a test root: a home, a runtime
// folder and a temporary folder (the user's, 0700) and a session bus of its own in the runtime
// folder, as a login gives them. What
// the test starts in it, and everything left running in it (clones, their buses and services),
// ends with it.
class DesktopSession {
public:
    // Throws when the bus does not come up.
    DesktopSession(const std::filesystem::path& root, TestUser user);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const TestUser& user() const { return user_; }
    const std::filesystem::path& home() const { return home_; }
    const std::string& busAddress() const { return busAddress_; }
    // HOME, PATH, XDG_RUNTIME_DIR, TMPDIR and the bus: what a program of the session starts with.
    std::vector<std::string> environment() const;

    // Runs a program as the user with exactly `environment`, to its end.
    CommandResult run(const std::vector<std::string>& command, const std::vector<std::string>& environment) const;
    // The same where a running process of the session is: in its mount namespace (a clone's
    // session has one of its own) and its working folder.
    CommandResult runBeside(pid_t process, const std::vector<std::string>& command,
                            const std::vector<std::string>& environment) const;
    // Starts a program as the user with exactly `environment`, in a session of its own, its
    // output in `output`; it is ended with the session.
    pid_t start(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                const std::filesystem::path& output);

    // The processes of the user that belong to this session (by its runtime folder, or one
    // below it: a clone's).
    std::vector<pid_t> processes() const;

private:
    TestUser user_;
    std::filesystem::path home_;
    std::filesystem::path runtime_;
    std::filesystem::path temporary_;
    std::string busAddress_;
    std::vector<pid_t> started_;
};

// The environment a process started with ("NAME=value"); empty once it has ended.
std::vector<std::string> environmentOf(pid_t pid);
std::optional<std::string> variableIn(const std::vector<std::string>& environment, std::string_view name);

// The single-instance fixture program (tests/fixtures/singleinstance) copied below `folder`,
// root's and readable by everyone, with its settings schema compiled beside it: the script.
std::filesystem::path installSingleInstanceFixture(const std::filesystem::path& folder);
// Its notification service, copied beside it.
std::filesystem::path notificationServiceFixture(const std::filesystem::path& folder);

// The lines of the fixture's log in a state folder (XDG_STATE_HOME) that begin with `kind`,
// waited for until there are `count` of them (or 20 seconds have passed).
std::vector<std::string> fixtureLog(const std::filesystem::path& stateHome, std::string_view kind, std::size_t count = 1);
// A "key=value" field of a log line.
std::string fieldOf(const std::string& line, std::string_view key);

}  // namespace velmar::testing
