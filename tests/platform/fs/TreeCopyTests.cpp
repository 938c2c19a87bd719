#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeCopy.h"
#include "tests/support/TestSupport.h"

namespace velmar::fs {
namespace {

namespace fsys = std::filesystem;
using testing::readTextFile;
using testing::TemporaryFolder;
using testing::writeTextFile;

struct ReaderCase {
    const char* name;
    mode_t mode;  // with the type
    uid_t owner;
    gid_t group;
    bool readable;
};

class ReaderAccess : public ::testing::TestWithParam<ReaderCase> {};

// The reader is user 1000, group 100, also in group 20.
TEST_P(ReaderAccess, FollowsTheOwnerGroupAndOtherBits) {
    const Reader reader{1000, 100, {100, 20}};
    struct stat status {};
    status.st_mode = GetParam().mode;
    status.st_uid = GetParam().owner;
    status.st_gid = GetParam().group;
    EXPECT_EQ(reader.mayRead(status), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReaderAccess,
    ::testing::Values(ReaderCase{"ownFile", S_IFREG | 0400, 1000, 0, true},
                      ReaderCase{"ownFileOthersOnly", S_IFREG | 0044, 1000, 100, false},
                      ReaderCase{"groupFile", S_IFREG | 0040, 0, 100, true},
                      ReaderCase{"supplementaryGroupFile", S_IFREG | 0040, 0, 20, true},
                      ReaderCase{"foreignGroupFile", S_IFREG | 0040, 0, 5, false},
                      ReaderCase{"rootOnlyFile", S_IFREG | 0600, 0, 0, false},
                      ReaderCase{"worldReadableFile", S_IFREG | 0644, 0, 0, true},
                      ReaderCase{"folderWithoutSearch", S_IFDIR | 0744, 0, 0, false},
                      ReaderCase{"folderSearchOnly", S_IFDIR | 0711, 0, 0, false},
                      ReaderCase{"worldFolder", S_IFDIR | 0755, 0, 0, true},
                      ReaderCase{"rootOnlyFolder", S_IFDIR | 0700, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A user's tree, into which a root-only folder holding a secret is moved after the user's
// own check: a copy made for that user takes nothing of it.
struct SwappedTree {
    TemporaryFolder scratch;
    fsys::path source = scratch.path() / "App.app";
    fsys::path target = scratch.path() / "target";
    UniqueFd sourceFd, targetFd;
    TreeCopyOptions options{false, Reader{4242, 4242, {4242}}};

    SwappedTree() {
        writeTextFile(source / "Contents/Info.plist", "info");
        writeTextFile(source / "Contents/Resources/icon", "icon");
        for (const auto& path : {source, source / "Contents", source / "Contents/Resources"}) ::chmod(path.c_str(), 0755);
        for (const auto& path : {source / "Contents/Info.plist", source / "Contents/Resources/icon"})
            ::chmod(path.c_str(), 0644);
        fsys::create_directories(target);
        sourceFd.reset(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        targetFd.reset(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    void swapIn(const fsys::path& relative, mode_t folderMode, mode_t fileMode) {
        const auto rootOnly = scratch.path() / "root-only";
        writeTextFile(rootOnly / "secret", "secret");
        ::chmod(rootOnly.c_str(), folderMode);
        ::chmod((rootOnly / "secret").c_str(), fileMode);
        fsys::remove_all(source / relative);
        fsys::rename(rootOnly, source / relative);
    }
};

TEST(TreeCopyForAReader, AReadableTreeIsCopiedWhole) {
    SwappedTree tree;
    ASSERT_TRUE(copyOpenedEntry(tree.sourceFd.get(), tree.targetFd.get(), "Copy.app", tree.source, tree.options));
    EXPECT_EQ(readTextFile(tree.target / "Copy.app/Contents/Resources/icon"), "icon");
}

struct SwapCase {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
};

class TreeCopySwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(TreeCopySwap, ARootOnlyEntryMovedIntoTheSourceEndsTheCopy) {
    SwappedTree tree;
    tree.swapIn("Contents/Resources", GetParam().folderMode, GetParam().fileMode);
    auto copied = copyOpenedEntry(tree.sourceFd.get(), tree.targetFd.get(), "Copy.app", tree.source, tree.options);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().systemCode, EACCES);
    EXPECT_NE(copied.error().message.find("Contents/Resources"), std::string::npos) << copied.error().message;
    EXPECT_FALSE(fsys::exists(tree.target / "Copy.app/Contents/Resources/secret"));

    // The same tree copied with no reader named is copied whole.
    ASSERT_TRUE(copyOpenedEntry(tree.sourceFd.get(), tree.targetFd.get(), "Whole.app", tree.source, TreeCopyOptions{}));
    EXPECT_EQ(readTextFile(tree.target / "Whole.app/Contents/Resources/secret"), "secret");
}

INSTANTIATE_TEST_SUITE_P(Swaps, TreeCopySwap,
                         ::testing::Values(SwapCase{"rootOnlyFolder", 0700, 0644},
                                           SwapCase{"rootOnlyFile", 0755, 0600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TreeCopyForAReader, DeviceNodesAreNotCopiedForAReader) {
    SwappedTree tree;
    ASSERT_EQ(::mknod((tree.source / "Contents/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    auto copied = copyOpenedEntry(tree.sourceFd.get(), tree.targetFd.get(), "Copy.app", tree.source, tree.options);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().systemCode, EACCES);
    EXPECT_FALSE(fsys::exists(tree.target / "Copy.app/Contents/null"));
}

}  // namespace
}  // namespace velmar::fs
