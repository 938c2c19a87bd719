/*
 * Runs the chmod tool on real files in a temporary folder and judges it by what the kernel then
 * reports: extended attributes for list removal, mode bits and exit status for ordinary use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>

#include "tests/platform/tools/ToolTestSupport.h"

namespace velmar::testing {
namespace {

void setAccessList(const std::filesystem::path& path, const char* name) {
    auto value = posixAccessList();
    ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << path << ": " << std::strerror(errno);
}

// Works for any extended attribute, not just lists; the removal test also asks it about
// "user.kept".
bool hasAccessList(const std::filesystem::path& path, const char* name) {
    // Size 0 asks only for the value's length, so an empty value still counts as present, while
    // any error, a missing path included, counts as absent.
    return ::getxattr(path.c_str(), name, nullptr, 0) >= 0;
}

TEST(ChmodTest, RecursiveRemovalClearsEveryListAndFollowsNoLink) {
    TemporaryFolder folder;
    auto tree = folder.path() / "tree";
    writeTextFile(tree / "file", "x");
    writeTextFile(tree / "sub/deeper", "y");
    writeTextFile(folder.path() / "outside", "z");
    // The link's target lies outside the tree and carries a list too, so a walk that followed
    // links would strip it and fail the last check.
    std::filesystem::create_symlink(folder.path() / "outside", tree / "sub/link");
    for (const auto& path : {tree / "file", tree / "sub/deeper", tree / "sub", tree, folder.path() / "outside"})
        setAccessList(path, "system.posix_acl_access");
    // Only a directory can hold a default list, so "sub" carries two lists and both must go.
    setAccessList(tree / "sub", "system.posix_acl_default");
    // Another attribute beside a list: the list goes, the attribute stays.
    ASSERT_EQ(::setxattr((tree / "file").c_str(), "user.kept", "1", 1, 0), 0) << std::strerror(errno);

    auto result = runTool("chmod", {"-RN", tree.string()});
    ASSERT_EQ(result.status, 0) << result.standardError;
    for (const auto& path : {tree / "file", tree / "sub/deeper", tree / "sub", tree})
        EXPECT_FALSE(hasAccessList(path, "system.posix_acl_access")) << path;
    EXPECT_FALSE(hasAccessList(tree / "sub", "system.posix_acl_default"));
    EXPECT_TRUE(hasAccessList(tree / "file", "user.kept"));
    EXPECT_TRUE(hasAccessList(folder.path() / "outside", "system.posix_acl_access"));
}

TEST(ChmodTest, OtherUsesAreDebiansChmod) {
    TemporaryFolder folder;
    writeTextFile(folder.path() / "file", "x", 0644);
    auto result = runTool("chmod", {"-R", "u+x,go-r", folder.path().string()});
    ASSERT_EQ(result.status, 0) << result.standardError;
    struct stat status {};
    ASSERT_EQ(::stat((folder.path() / "file").c_str(), &status), 0);
    // 0644 with u+x is 0744, and go-r takes off 0044, leaving 0700; the mask drops the file type
    // bits.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_NE(runTool("chmod", {"0644", (folder.path() / "missing").string()}).status, 0);
}

}  // namespace
}  // namespace velmar::testing
