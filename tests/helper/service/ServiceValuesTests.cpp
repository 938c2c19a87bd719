/*
 * Table-driven checks of two small value readers: build numbers, from plain text or an Info.plist,
 * and the user context made from a password record. Both return an empty optional for input they
 * refuse, so a case expects either a value or std::nullopt. The user lookup is passed in as a
 * function, which lets a fixed map replace the machine's accounts.
 */
#include <gtest/gtest.h>

#include <map>

#include "helper/service/BuildNumber.h"
#include "helper/service/UserContext.h"

namespace velmar::helper {
namespace {

struct BuildNumberCase {
    const char* text;
    std::optional<std::int64_t> expected;
};

class BuildNumberTest : public ::testing::TestWithParam<BuildNumberCase> {};

TEST_P(BuildNumberTest, ParsesOnlyWholeSignedDecimalNumbers) {
    EXPECT_EQ(parseBuildNumber(GetParam().text), GetParam().expected) << GetParam().text;
}

// The limits of a signed 64-bit number are accepted and one above the maximum is refused rather
// than wrapped. A sign needs digits after it, and a space, letter or point anywhere spoils the
// whole text.
INSTANTIATE_TEST_SUITE_P(
    Versions, BuildNumberTest,
    ::testing::Values(BuildNumberCase{"11", 11}, BuildNumberCase{"+11", 11}, BuildNumberCase{"-7", -7},
                      BuildNumberCase{"0011", 11}, BuildNumberCase{"9223372036854775807", INT64_MAX},
                      BuildNumberCase{"-9223372036854775808", INT64_MIN},
                      BuildNumberCase{"9223372036854775808", std::nullopt}, BuildNumberCase{"11a", std::nullopt},
                      BuildNumberCase{"", std::nullopt}, BuildNumberCase{"+", std::nullopt},
                      BuildNumberCase{"+-1", std::nullopt}, BuildNumberCase{" 11", std::nullopt},
                      BuildNumberCase{"1.0", std::nullopt}));

// The smallest property list around one entry; an empty entry gives a valid list without a
// version.
Bytes infoPlistWith(const std::string& versionEntry) {
    return bytesOf(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>x</string>)" +
                   versionEntry + "</dict></plist>");
}

TEST(BuildNumberOfInfoPlist, ReadsTheStringBundleVersionOnly) {
    EXPECT_EQ(buildNumberOfInfoPlist(infoPlistWith("<key>CFBundleVersion</key><string>11</string>")), 11);
    // The same number as an integer element is refused: the type counts, not just the value.
    EXPECT_EQ(buildNumberOfInfoPlist(infoPlistWith("<key>CFBundleVersion</key><integer>11</integer>")), std::nullopt);
    EXPECT_EQ(buildNumberOfInfoPlist(infoPlistWith("")), std::nullopt);
    EXPECT_EQ(buildNumberOfInfoPlist(bytesOf("not a property list")), std::nullopt);
}

// The expected number is fixed here, so it has to change together with the daemon's build number.
TEST(BuildNumberOfInfoPlist, TheEmbeddedDaemonInfoPlistGivesBuild11) {
    EXPECT_EQ(currentBuildNumber(), 11);
}

struct UserContextCase {
    const char* name;
    uid_t uid;
    std::optional<UserContext> expected;
};

class UserContextTest : public ::testing::TestWithParam<UserContextCase> {};

TEST_P(UserContextTest, ResolvesFromThePasswordRecord) {
    // Record 1003 pairs the user id with a different number, 77, which shows that the context
    // takes its number from the record and not from the id asked for.
    const std::map<uid_t, UserRecord> database = {
        {0, {"/root", 0}},
        {1001, {"/home/ann", 1001}},
        {1002, {"", 1002}},
        {1003, {"/home/./bob/../carl/", 77}},
        {1004, {"/", 5}},
    };
    auto lookup = [&](uid_t uid) -> std::optional<UserRecord> {
        auto found = database.find(uid);
        if (found == database.end()) return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(resolveUserContext(GetParam().uid, lookup), GetParam().expected);
}

// Root is refused although it has a record with a home. For 1003, "/home/./bob/../carl/" loses the
// dot, "bob/.." cancels out and the last slash goes, leaving "/home/carl"; a home of "/" stays as
// it is. The lambda puts each case's name into the test's name, so names must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    Records, UserContextTest,
    ::testing::Values(UserContextCase{"Root", 0, std::nullopt},
                      UserContextCase{"Ordinary", 1001, UserContext{"/home/ann", 1001}},
                      UserContextCase{"WithoutHome", 1002, std::nullopt},
                      UserContextCase{"WithoutRecord", 4242, std::nullopt},
                      UserContextCase{"DotsAreStandardized", 1003, UserContext{"/home/carl", 77}},
                      UserContextCase{"RootFolderAsHome", 1004, UserContext{"/", 5}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
