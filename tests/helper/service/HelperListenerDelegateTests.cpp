#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "helper/protocol/LauncherCodec.h"
#include "helper/service/HelperListenerDelegate.h"
#include "platform/fs/FileOps.h"
#include "platform/process/ProcessInfo.h"
#include "platform/process/SessionEnvironment.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

namespace fs = std::filesystem;
using velmar::fs::FileIdentity;

// Answers as told and remembers what it was asked.
class RecordingRequirementCheck final : public codesign::CodeRequirementChecking {
public:
    bool satisfied = true;
    std::vector<std::pair<fs::path, std::optional<FileIdentity>>> asked;

    Status checkExecutable(const fs::path& executable, std::optional<FileIdentity> running) override {
        asked.emplace_back(executable, running);
        if (!satisfied) return failure("the code does not satisfy the requirement");
        return {};
    }
};

// The group the delegate is told the application runs with.
constexpr gid_t applicationGroup = 4321;

struct AcceptanceCase {
    const char* name;
    bool signatureSatisfied;
    bool executableKnown;
    uid_t uid;
    bool accepted;
    gid_t connectedGroup = applicationGroup;  // the group in the connection's credentials
};

// A delegate that records the callers it makes engines for, with cases of `Case`.
template <class Case>
class DelegateTest : public ::testing::TestWithParam<Case> {
protected:
    testing::TemporaryFolder folder;
    std::shared_ptr<RecordingRequirementCheck> check = std::make_shared<RecordingRequirementCheck>();
    std::vector<CallerAccount> enginesMadeFor;

    HelperListenerDelegate delegate() {
        return HelperListenerDelegate({
            SystemPaths(folder.path()),
            std::make_shared<CloneLaunchAuthorizationRegistry>(),
            check,
            applicationGroup,
            [](uid_t uid) -> std::optional<UserRecord> {
                if (uid == 1001) return UserRecord{"/home/./staff/../ann", 20};
                if (uid == 1002) return UserRecord{"", 20};
                if (uid == 0) return UserRecord{"/root", 0};
                return std::nullopt;
            },
            [this](const CallerAccount& account) {
                enginesMadeFor.push_back(account);
                return unavailableEngines(account);
            },
            nullptr,
        });
    }
};

using HelperListenerDelegateTest = DelegateTest<AcceptanceCase>;

TEST_P(HelperListenerDelegateTest, AcceptsOnlySignedCallersWithAnAccount) {
    check->satisfied = GetParam().signatureSatisfied;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    ipc::PeerCredentials peer{GetParam().uid, GetParam().connectedGroup, ::getpid(),
                              GetParam().executableKnown ? std::optional<fs::path>(self) : std::nullopt, nullptr};

    auto served = delegate().acceptConnection(peer);
    EXPECT_EQ(served != nullptr, GetParam().accepted);
    if (GetParam().executableKnown && GetParam().connectedGroup == applicationGroup) {
        // The requirement is checked first, against the very file this process runs.
        ASSERT_EQ(check->asked.size(), 1u);
        EXPECT_EQ(check->asked[0].first, self);
        EXPECT_EQ(check->asked[0].second, velmar::fs::identityOf(*velmar::fs::statPath(self, true)));
    } else {
        EXPECT_TRUE(check->asked.empty());
    }
    if (GetParam().accepted) {
        ASSERT_EQ(enginesMadeFor.size(), 1u);
        EXPECT_EQ(enginesMadeFor[0].homeDirectory, "/home/ann");
        EXPECT_EQ(enginesMadeFor[0].userID, GetParam().uid);
        EXPECT_EQ(enginesMadeFor[0].groupID, 20u);
    } else {
        EXPECT_TRUE(enginesMadeFor.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Callers, HelperListenerDelegateTest,
    ::testing::Values(AcceptanceCase{"Accepted", true, true, 1001, true},
                      AcceptanceCase{"RequirementNotSatisfied", false, true, 1001, false},
                      AcceptanceCase{"ExecutableUnknown", true, false, 1001, false},
                      AcceptanceCase{"Root", true, true, 0, false},
                      AcceptanceCase{"NoPasswordRecord", true, true, 4242, false},
                      AcceptanceCase{"NoHomeFolder", true, true, 1002, false},
                      // Connected by code that ran without the group: its program is not asked.
                      AcceptanceCase{"ConnectedWithoutTheApplicationGroup", true, true, 1001, false, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// A process that runs /bin/sleep with exactly this environment, and a pidfd of it.
class SleepingChild {
public:
    explicit SleepingChild(std::vector<std::string> environment) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> entries;
            for (auto& entry : environment) entries.push_back(entry.data());
            entries.push_back(nullptr);
            const char* argv[] = {"/bin/sleep", "30", nullptr};
            ::execve(argv[0], const_cast<char* const*>(argv), entries.data());
            ::_exit(127);
        }
        auto pidfd = process::Pidfd::open(pid_);
        if (pidfd) pidfd_ = std::make_shared<const process::Pidfd>(std::move(*pidfd));
        // Until the exec, the child still has this program's environment.
        for (int i = 0; i < 1000; ++i, ::usleep(2000)) {
            auto running = process::readProcess(pid_);
            if (running && running->arguments == std::vector<std::string>{"/bin/sleep", "30"}) break;
        }
    }
    ~SleepingChild() { end(); }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        testing::waitForExit(pid_);
        pid_ = -1;
    }
    const std::shared_ptr<const process::Pidfd>& pidfd() const { return pidfd_; }

private:
    pid_t pid_ = -1;
    std::shared_ptr<const process::Pidfd> pidfd_;
};

// The engines get the caller's session as its own process holds it, checked for the caller:
// a display and a language pass, another user's file and anything else do not.
TEST_F(HelperListenerDelegateTest, TheEnginesGetTheSessionOfTheProcessThatConnected) {
    SleepingChild caller({"DISPLAY=:7", "LANG=de_DE.UTF-8", "XAUTHORITY=/etc/passwd", "SECRET=x", "PATH=/bin"});
    ASSERT_TRUE(caller.pidfd());
    ipc::PeerCredentials peer{1001, applicationGroup, ::getpid(), fs::read_symlink("/proc/self/exe"), caller.pidfd()};

    ASSERT_TRUE(delegate().acceptConnection(peer));
    ASSERT_EQ(enginesMadeFor.size(), 1u);
    EXPECT_EQ(enginesMadeFor[0].environment().session, (std::vector<std::string>{"DISPLAY=:7", "LANG=de_DE.UTF-8"}));

    // A caller that has gone leaves no session to read.
    caller.end();
    enginesMadeFor.clear();
    ASSERT_TRUE(delegate().acceptConnection(peer));
    ASSERT_EQ(enginesMadeFor.size(), 1u);
    EXPECT_TRUE(enginesMadeFor[0].environment().session.empty());
}

struct EnvironmentCase {
    const char* name;
    std::vector<std::string> environment;
    bool handedOn;
};

using CallerEnvironmentTest = DelegateTest<EnvironmentCase>;

// The caller's environment is read when a call uses it and never beyond what can be handed on: a
// larger one is not handed on at all, while its session still is.
TEST_P(CallerEnvironmentTest, IsReadWithinWhatCanBeHandedOn) {
    SleepingChild caller(GetParam().environment);
    ASSERT_TRUE(caller.pidfd());
    ipc::PeerCredentials peer{1001, applicationGroup, ::getpid(), fs::read_symlink("/proc/self/exe"), caller.pidfd()};
    ASSERT_TRUE(delegate().acceptConnection(peer));
    ASSERT_EQ(enginesMadeFor.size(), 1u);

    const auto read = enginesMadeFor[0].environment();
    EXPECT_EQ(read.session, (std::vector<std::string>{"DISPLAY=:7"}));
    if (GetParam().handedOn) {
        ASSERT_TRUE(read.packed);
        EXPECT_EQ(process::unpackEnvironment(*read.packed), GetParam().environment);
    } else {
        EXPECT_FALSE(read.packed) << "an environment larger than can be handed on is kept";
    }
}

const std::string hundredKibibytes(100 * 1024, 'x');

INSTANTIATE_TEST_SUITE_P(
    Environments, CallerEnvironmentTest,
    ::testing::Values(EnvironmentCase{"Small", {"DISPLAY=:7", "SECRET=x", "PATH=/bin"}, true},
                      EnvironmentCase{"LargerThanCanBeHandedOn",
                                      {"FIRST=" + hundredKibibytes, "SECOND=" + hundredKibibytes, "DISPLAY=:7"},
                                      false},
                      EnvironmentCase{"OneEntryLargerThanCanBeHandedOn",
                                      {"DISPLAY=:7", "HUGE=" + hundredKibibytes + hundredKibibytes.substr(0, 25 * 1024)},
                                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloneGatekeeperListenerDelegate, RefusesRootOnly) {
    CloneGatekeeperListenerDelegate delegate(std::make_shared<CloneLaunchAuthorizationRegistry>());
    EXPECT_FALSE(delegate.acceptConnection({0, 0, ::getpid(), std::nullopt, nullptr}));
    EXPECT_TRUE(delegate.acceptConnection({4242, 4242, ::getpid(), std::nullopt, nullptr}));
}

// The launcher is the executable its connection resolved on acceptance, whatever the pid
// names by the time it redeems, and only while that very process runs.
TEST(CloneGatekeeperListenerDelegate, RedeemsForTheExecutableResolvedOnAcceptance) {
    using namespace std::chrono_literals;
    auto registry = std::make_shared<CloneLaunchAuthorizationRegistry>();
    CloneGatekeeperListenerDelegate delegate(registry);
    SleepingChild launcher({});
    ASSERT_TRUE(launcher.pidfd());
    const fs::path accepted = "/home/u/Clone.app/Contents/MacOS/VelmarGatekeeper";
    auto served = std::dynamic_pointer_cast<CloneGatekeeperXPCService>(
        delegate.acceptConnection({4242, 4242, 1, accepted, launcher.pidfd()}));
    ASSERT_TRUE(served);
    auto redeem = [&](const std::string& token) {
        auto response = protocol::decodeRedeemCloneLaunchResponse(
            served->redeem(*protocol::encodeRedeemCloneLaunchRequest({1, token})));
        return response && response->instruction.has_value();
    };
    protocol::CloneLaunchInstruction instruction{Uuid::random(), "/home/u/Payload", {}, {}};

    EXPECT_TRUE(redeem(*registry->issue(instruction, 4242, accepted, 15s)));
    launcher.end();
    EXPECT_FALSE(redeem(*registry->issue(instruction, 4242, accepted, 15s)));
}

}  // namespace
}  // namespace velmar::helper
