/*
 * Exercises the registry that hands out one-time launch tokens and trades each back for its launch
 * instruction. Most tests use a fixture whose clock and token source are closures over its own
 * fields, so a test moves time by assigning a field and can make token generation fail at will. A
 * token is issued for a user id and a launcher path; the tests then redeem it under varied
 * callers, paths and times to see which record survives. The last tests leave the fixture and
 * check the random token maker, with real and scripted byte sources, and a registry built with its
 * defaults.
 */
#include "helper/cloneengine/CloneLaunchAuthorizationRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/values/Base64.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;
using protocol::CloneLaunchInstruction;

constexpr uid_t owner = 501;
constexpr uid_t stranger = 502;

// A clone's launcher in a scratch home folder, a link to that home folder (as a home in
// the password database may be), and a launcher of another clone.
class CloneLaunchAuthorizationRegistryTest : public ::testing::Test {
protected:
    CloneLaunchAuthorizationRegistryTest() {
        const auto launcherIn = [](const std::filesystem::path& clone) {
            auto launcher = clone / "Clone.app/Contents/MacOS/VelmarGatekeeper";
            testing::writeTextFile(launcher, "#!/bin/sh\n", 0755);
            // The launcher does not need this folder, but the case that goes through
            // "Resources/.." does: such a path resolves on disk only if Resources exists.
            std::filesystem::create_directories(clone / "Clone.app/Contents/Resources");
            return launcher;
        };
        launcher = launcherIn(folder.path() / "home/c1111111111111111");
        otherLauncher = launcherIn(folder.path() / "home/c2222222222222222");
        std::filesystem::create_directory_symlink(folder.path() / "home", folder.path() / "linked-home");
    }

    // The closure reads the field at each call rather than copying it, so an assignment to
    // `current` takes effect in the registry at once, backwards as well as forwards.
    CloneLaunchAuthorizationRegistry::Clock clock() {
        return [this] { return current; };
    }
    CloneLaunchAuthorizationRegistry::TokenSource tokens() {
        // The counter moves only when a token is handed out, so the first is "token-1" and a
        // failed call leaves `issued` as it was. Tests may therefore read `issued` as the number
        // of tokens generated.
        return [this]() -> Expected<std::string, CloneLaunchAuthorizationError> {
            if (tokenSourceFails) return unexpected(CloneLaunchAuthorizationError::tokenGenerationFailed);
            return "token-" + std::to_string(++issued);
        };
    }

    // Issues for the owner with the standard lifetime; an empty path stands for the fixture's own
    // launcher. A refusal is recorded with EXPECT because ASSERT cannot be used in a function that
    // returns a value, and the caller then goes on with an empty string.
    std::string issue(const CloneLaunchInstruction& what, std::filesystem::path path = {}) {
        auto token = registry.issue(what, owner, path.empty() ? launcher : path,
                                    CloneLaunchAuthorizationRegistry::launchTokenLifetime);
        EXPECT_TRUE(token);
        return token ? *token : std::string();
    }

    std::optional<CloneLaunchInstruction> redeemAsOwner(const std::string& token) {
        return registry.redeem(token, owner, launcher);
    }

    testing::TemporaryFolder folder;
    std::filesystem::path launcher;
    std::filesystem::path otherLauncher;
    const TimePoint start = TimePoint{} + 700000000s;
    TimePoint current = start;
    int issued = 0;
    bool tokenSourceFails = false;
    // Declared after the clock and token fields its closures read: members are built in order and
    // destroyed in reverse, so those fields exist for the registry's whole life.
    CloneLaunchAuthorizationRegistry registry{clock(), tokens()};

    // The two instructions differ in every field, so comparing a redeemed one with either shows
    // whose record was returned.
    const CloneLaunchInstruction instruction{*Uuid::parse("6F1D2C3B-4A59-4876-9123-456789ABCDEF"),
                                             "/home/u/Clone.app/Contents/MacOS/Payload",
                                             {"--flag"},
                                             {{"HOME", "/home/u/data"}}};
    const CloneLaunchInstruction otherInstruction{*Uuid::parse("11111111-2222-4333-8444-555555555555"),
                                                  "/home/u/Other.app/Contents/MacOS/Other",
                                                  {},
                                                  {}};
};

TEST_F(CloneLaunchAuthorizationRegistryTest, TokenIsRedeemedOnce) {
    auto token = issue(instruction);
    EXPECT_EQ(redeemAsOwner(token), instruction);
    EXPECT_EQ(redeemAsOwner(token), std::nullopt);
    EXPECT_EQ(redeemAsOwner("token-never-issued"), std::nullopt);
}

struct ExpiryCase {
    std::string name;
    std::chrono::milliseconds afterIssue;
    bool redeemed;
};

class CloneLaunchTokenExpiryTest : public CloneLaunchAuthorizationRegistryTest,
                                   public ::testing::WithParamInterface<ExpiryCase> {};

// Issuing happens at `start`, so the offset is the token's age. With a lifetime of 15 s, an age of
// 14999 ms is still redeemed while 15000 ms is refused: the end itself is outside the valid range.
TEST_P(CloneLaunchTokenExpiryTest, IsValidOnlyWhileNowIsEarlierThanItsEnd) {
    auto token = issue(instruction);
    current = start + GetParam().afterIssue;
    EXPECT_EQ(redeemAsOwner(token).has_value(), GetParam().redeemed);

    // An expired token is removed by the attempt: not even an earlier clock brings it back.
    current = start + 1s;
    // Where the first attempt succeeded the token is already spent, so a second refusal would say
    // nothing about expiry.
    if (!GetParam().redeemed) {
        EXPECT_EQ(redeemAsOwner(token), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, CloneLaunchTokenExpiryTest,
                         ::testing::Values(ExpiryCase{"JustBeforeTheEnd", 14999ms, true},
                                           ExpiryCase{"AtTheEnd", 15000ms, false},
                                           ExpiryCase{"AfterTheEnd", 60000ms, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CloneLaunchAuthorizationRegistryTest, WrongCallerDoesNotUseUpTheToken) {
    auto token = issue(instruction);
    // Each attempt gets one thing wrong: the user with the right launcher, then another clone's
    // launcher with the right user, then an existing folder above the launcher.
    EXPECT_EQ(registry.redeem(token, stranger, launcher), std::nullopt);
    EXPECT_EQ(registry.redeem(token, owner, otherLauncher), std::nullopt);
    EXPECT_EQ(registry.redeem(token, owner, folder.path() / "home"), std::nullopt);

    // One second before the end, so the final redemption can fail only if a refused attempt
    // consumed the record.
    current = start + 14s;
    EXPECT_EQ(redeemAsOwner(token), instruction);
}

struct LauncherPathCase {
    std::string name;
    std::string issuedPath;  // below the scratch folder
    std::string callerPath;
    bool matches;
};

class LauncherPathTest : public CloneLaunchAuthorizationRegistryTest,
                         public ::testing::WithParamInterface<LauncherPathCase> {};

// The user is the owner on both sides, which leaves the path as the only thing that can decide the
// result.
TEST_P(LauncherPathTest, PathsAreComparedResolved) {
    const auto& testCase = GetParam();
    auto token = issue(instruction, folder.path() / testCase.issuedPath);
    EXPECT_EQ(registry.redeem(token, owner, folder.path() / testCase.callerPath).has_value(), testCase.matches);
}

// Kept relative because test parameters are created before any fixture has its scratch folder; the
// test body joins the two.
const std::string launcherPath = "home/c1111111111111111/Clone.app/Contents/MacOS/VelmarGatekeeper";

// The c333… clone is never created, so its case covers a caller path that cannot be resolved to an
// existing file: it must be refused like any mismatch.
INSTANTIATE_TEST_SUITE_P(
    CloneLaunchAuthorizationRegistry, LauncherPathTest,
    ::testing::Values(
        LauncherPathCase{"Same", launcherPath, launcherPath, true},
        LauncherPathCase{"DotComponents", launcherPath, "home/./c1111111111111111/Clone.app/./Contents/MacOS/VelmarGatekeeper",
                         true},
        LauncherPathCase{"ResolvableParent", launcherPath,
                         "home/c1111111111111111/Clone.app/Contents/Resources/../MacOS/VelmarGatekeeper", true},
        LauncherPathCase{"IssuedThroughALinkedHomeRedeemedResolved",
                         "linked-home/c1111111111111111/Clone.app/Contents/MacOS/VelmarGatekeeper", launcherPath, true},
        LauncherPathCase{"AnotherClonesLauncher", launcherPath,
                         "home/c2222222222222222/Clone.app/Contents/MacOS/VelmarGatekeeper", false},
        LauncherPathCase{"AMissingLauncher", launcherPath,
                         "home/c3333333333333333/Clone.app/Contents/MacOS/VelmarGatekeeper", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(CloneLaunchAuthorizationRegistryTest, RevokeRemovesOnlyItsToken) {
    auto revoked = issue(instruction);
    auto kept = issue(otherInstruction);
    // Revoking a second time, or revoking an unknown token, must be a harmless no-op that leaves
    // the other record alone.
    registry.revoke(revoked);
    registry.revoke(revoked);
    registry.revoke("token-never-issued");

    EXPECT_EQ(redeemAsOwner(revoked), std::nullopt);
    EXPECT_EQ(redeemAsOwner(kept), otherInstruction);
}

TEST_F(CloneLaunchAuthorizationRegistryTest, IssuingDropsExpiredRecordsOfEveryCloneButNoValidOne) {
    auto expiring = issue(instruction);
    current = start + 10s;
    // Issued at 10 s, this one ends at 25 s, while the first ends at 15 s. The next issue, at
    // exactly 15 s, must therefore drop the first and keep this one.
    auto valid = issue(otherInstruction, otherLauncher);
    current = start + 15s;
    // Called only for its cleanup of expired records; the new token is not needed.
    issue(instruction);

    // Back before the first token's end: it is gone all the same.
    current = start + 11s;
    EXPECT_EQ(redeemAsOwner(expiring), std::nullopt);
    EXPECT_EQ(registry.redeem(valid, owner, otherLauncher), otherInstruction);
}

TEST_F(CloneLaunchAuthorizationRegistryTest, FailingTokenSourceChangesNothing) {
    auto earlier = issue(instruction);
    // Five seconds past the earlier token's end, so a successful issue here would have dropped its
    // record.
    current = start + 20s;
    tokenSourceFails = true;

    // Goes to the registry directly, since the fixture's helper would count the expected failure
    // as a test failure.
    auto failed = registry.issue(instruction, owner, launcher, 15s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), CloneLaunchAuthorizationError::tokenGenerationFailed);

    // Not even the expired record was dropped.
    current = start + 1s;
    EXPECT_EQ(redeemAsOwner(earlier), instruction);
}

TEST_F(CloneLaunchAuthorizationRegistryTest, LifetimeMustBePositive) {
    // Zero is the boundary: a token that ends at the moment it is issued could never be redeemed,
    // so it is refused just as a negative lifetime is.
    for (auto lifetime : {std::chrono::system_clock::duration::zero(), std::chrono::system_clock::duration(-15s)}) {
        auto token = registry.issue(instruction, owner, launcher, lifetime);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error(), CloneLaunchAuthorizationError::invalidTimeToLive);
    }
    // Still zero, so the lifetime is rejected before a token is generated.
    EXPECT_EQ(issued, 0);
}

TEST_F(CloneLaunchAuthorizationRegistryTest, ConcurrentRedemptionsOfOneTokenGiveOneInstruction) {
    auto token = issue(instruction);
    std::atomic<int> granted = 0;
    std::vector<std::thread> launchers;
    for (int i = 0; i < 8; ++i) {
        // The threads share the fixture without a lock of their own: they only read `current`,
        // `launcher` and the token, and the count is atomic. Exclusion between redemptions is left
        // entirely to the registry.
        launchers.emplace_back([&] {
            if (redeemAsOwner(token)) ++granted;
        });
    }
    // Joining comes before the check so that every attempt has been counted, and before the locals
    // the threads refer to go out of scope.
    for (auto& thread : launchers) thread.join();
    EXPECT_EQ(granted, 1);
}

TEST(CloneLaunchAuthorizationRegistryTokens, AreBase64Of32RandomBytes) {
    auto first = CloneLaunchAuthorizationRegistry::makeRandomToken();
    auto second = CloneLaunchAuthorizationRegistry::makeRandomToken();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Base64 writes 4 characters for each started group of 3 bytes: 32 bytes make 11 groups, hence
    // 44 characters. The last group holds only 2 bytes, which gives the single "=" at the end.
    EXPECT_EQ(first->size(), 44u);
    EXPECT_EQ(first->back(), '=');
    auto bytes = base64::decode(*first);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 32u);
    EXPECT_NE(*first, *second);
}

// A random source that fails gives the launch's own failure instead of ending the daemon;
// one that fills only part of the buffer per call is asked again.
TEST(CloneLaunchAuthorizationRegistryTokens, ComeFromTheSourceOrFailWithIt) {
    // Follows the convention of read(): the number of bytes written, or -1 with errno set.
    auto failing = [](std::uint8_t*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    auto failed = CloneLaunchAuthorizationRegistry::makeRandomTokenFrom(failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), CloneLaunchAuthorizationError::tokenGenerationFailed);

    int calls = 0;
    // Writes one byte at the start of whatever buffer it is given, so 32 bytes take 32 calls. The
    // result is all 0xff only if the maker advances the pointer by the count returned; otherwise
    // the same byte would be overwritten.
    auto trickling = [&](std::uint8_t* buffer, std::size_t) -> ssize_t {
        ++calls;
        buffer[0] = 0xff;
        return 1;
    };
    auto token = CloneLaunchAuthorizationRegistry::makeRandomTokenFrom(trickling);
    ASSERT_TRUE(token);
    EXPECT_EQ(calls, 32);
    auto bytes = base64::decode(*token);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, Bytes(32, 0xff));
}

TEST(CloneLaunchAuthorizationRegistryTokens, DefaultRegistryIssuesRedeemableTokens) {
    testing::TemporaryFolder folder;
    auto launcher = folder.path() / "VelmarGatekeeper";
    testing::writeTextFile(launcher, "#!/bin/sh\n", 0755);
    // No clock or token source is passed, so this covers the defaults together: the length of 44
    // shows that real random tokens are used, and redemption follows at once, well within the
    // lifetime.
    CloneLaunchAuthorizationRegistry registry;
    CloneLaunchInstruction instruction{Uuid::random(), "/payload", {}, {}};

    auto token = registry.issue(instruction, owner, launcher, CloneLaunchAuthorizationRegistry::launchTokenLifetime);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 44u);
    EXPECT_EQ(registry.redeem(*token, owner, launcher), instruction);
}

}  // namespace
}  // namespace velmar::helper
