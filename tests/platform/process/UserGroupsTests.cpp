// The groups of a user as the tools that act for the user take them: from the local files
// for a user of the local password file, as the group database gives them.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process/UserGroups.h"
#include "tests/support/TestSupport.h"

namespace velmar::process {
namespace {

std::vector<gid_t> groupDatabaseGroups(const std::string& name, gid_t primary) {
    std::vector<gid_t> groups(256);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) return {};
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

TEST(UserGroupsTest, ALocalUserHasTheGroupsTheGroupDatabaseGives) {
    auto user = testing::testUser();
    ASSERT_TRUE(user) << testing::missingTestUser;
    auto account = localAccount(user->uid);
    ASSERT_TRUE(account) << "the test account is not in the local password file";
    const passwd* entry = ::getpwuid(user->uid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(account->name, entry->pw_name);
    EXPECT_EQ(account->groupID, entry->pw_gid);
    EXPECT_EQ(account->home, entry->pw_dir);

    // The primary group asked for comes first, whatever the account's own is.
    for (gid_t primary : {entry->pw_gid, gid_t{0}}) {
        auto groups = groupsOfUser(user->uid, primary);
        ASSERT_FALSE(groups.empty());
        EXPECT_EQ(groups.front(), primary);
        auto expected = groupDatabaseGroups(entry->pw_name, primary);
        std::sort(groups.begin(), groups.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(groups, expected);
    }
}

TEST(UserGroupsTest, AnUnknownUserHasOnlyThePrimaryGroup) {
    uid_t unknown = 4000000000u;
    while (::getpwuid(unknown)) --unknown;
    EXPECT_FALSE(localAccount(unknown));
    EXPECT_EQ(groupsOfUser(unknown, 4242), std::vector<gid_t>{4242});
}

}  // namespace
}  // namespace velmar::process
