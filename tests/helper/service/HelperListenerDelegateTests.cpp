#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

#include "helper/service/HelperListenerDelegate.h"
#include "platform/fs/FileOps.h"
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

struct AcceptanceCase {
    const char* name;
    bool signatureSatisfied;
    bool executableKnown;
    uid_t uid;
    bool accepted;
};

class HelperListenerDelegateTest : public ::testing::TestWithParam<AcceptanceCase> {
protected:
    testing::TemporaryFolder folder;
    std::shared_ptr<RecordingRequirementCheck> check = std::make_shared<RecordingRequirementCheck>();
    std::vector<CallerAccount> enginesMadeFor;

    HelperListenerDelegate delegate() {
        return HelperListenerDelegate({
            SystemPaths(folder.path()),
            std::make_shared<CloneLaunchAuthorizationRegistry>(),
            check,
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

TEST_P(HelperListenerDelegateTest, AcceptsOnlySignedCallersWithAnAccount) {
    check->satisfied = GetParam().signatureSatisfied;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    ipc::PeerCredentials peer{GetParam().uid, 20, ::getpid(),
                              GetParam().executableKnown ? std::optional<fs::path>(self) : std::nullopt};

    auto served = delegate().acceptConnection(peer);
    EXPECT_EQ(served != nullptr, GetParam().accepted);
    if (GetParam().executableKnown) {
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
                      AcceptanceCase{"NoHomeFolder", true, true, 1002, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloneGatekeeperListenerDelegate, RefusesRootOnly) {
    CloneGatekeeperListenerDelegate delegate(std::make_shared<CloneLaunchAuthorizationRegistry>());
    EXPECT_FALSE(delegate.acceptConnection({0, 0, ::getpid(), std::nullopt}));
    EXPECT_TRUE(delegate.acceptConnection({4242, 4242, ::getpid(), std::nullopt}));
}

}  // namespace
}  // namespace velmar::helper
