#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeCopy.h"
#include "tests/support/ScratchVolume.h"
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

// --- Holes and room -----------------------------------------------------------------------

constexpr off_t sparseLength = off_t(2) << 30;

// Where a 2 GB file holds data; everything else is a hole.
const std::vector<std::pair<off_t, std::string>> sparseData{
    {0, "start"}, {off_t(1) << 30, "middle"}, {sparseLength - 3, "end"}};

void writeSparseFile(const fsys::path& path) {
    fsys::create_directories(path.parent_path());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    for (const auto& [offset, text] : sparseData)
        ASSERT_EQ(::pwrite(fd.get(), text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
}

std::string readAt(const fsys::path& path, off_t offset, std::size_t length) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text(length, '?');
    const ssize_t got = fd ? ::pread(fd.get(), text.data(), length, offset) : -1;
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

struct HoleCase {
    const char* name;
    bool volumeOfItsOwn;  // the copy on a 64 MB tmpfs instead of the source's volume
};

class SparseCopy : public ::testing::TestWithParam<HoleCase> {};

// A bundle of a few kilobytes holding a 2 GB sparse file is copied as a few kilobytes, with
// its data where it was.
TEST_P(SparseCopy, HolesStayHolesAndTheDataStays) {
    TemporaryFolder scratch;
    const auto source = scratch.path() / "App.app";
    writeSparseFile(source / "Contents/Resources/sparse.bin");
    const auto target = scratch.path() / "target";
    fsys::create_directories(target);
    std::optional<testing::ScratchVolume> volume;
    if (GetParam().volumeOfItsOwn) volume.emplace(testing::ScratchVolume::memory(target, 64 << 20));
    UniqueFd sourceFolder(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd targetFolder(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    auto copied = copyEntryAt(sourceFolder.get(), "App.app", targetFolder.get(), "Copy.app", source, {});
    ASSERT_TRUE(copied) << copied.error().message;
    const auto copy = target / "Copy.app/Contents/Resources/sparse.bin";
    auto status = statPath(copy);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->size, static_cast<std::uint64_t>(sparseLength));
    EXPECT_LE(status->allocatedBytes, 1u << 20);
    for (const auto& [offset, text] : sparseData) EXPECT_EQ(readAt(copy, offset, text.size()), text);
    EXPECT_EQ(readAt(copy, 4096, 4), std::string(4, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Volumes, SparseCopy,
                         ::testing::Values(HoleCase{"sameVolume", false}, HoleCase{"volumeOfItsOwn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root may write into the blocks a file system keeps for it; a copy does not: a file that only
// they would hold is refused before it is made, one that fits is copied.
TEST(TreeCopyRoom, TheBlocksKeptForRootAreNeverWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may write into the kept blocks";
    TemporaryFolder scratch;
    const auto target = scratch.path() / "volume";
    fsys::create_directories(target);
    auto volume = testing::ScratchVolume::disk(target, 16 << 20, 50);
    const auto available = volume.availableBytes();
    writeTextFile(scratch.path() / "fits", std::string(available / 2, 'f'));
    writeTextFile(scratch.path() / "tooLarge", std::string(available + (1 << 20), 't'));
    UniqueFd sourceFolder(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd targetFolder(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    auto refused = copyEntryAt(sourceFolder.get(), "tooLarge", targetFolder.get(), "tooLarge", "tooLarge", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().systemCode, ENOSPC);
    EXPECT_FALSE(fsys::exists(target / "tooLarge"));
    EXPECT_GE(volume.availableBytes(), available - (64 << 10));

    auto copied = copyEntryAt(sourceFolder.get(), "fits", targetFolder.get(), "fits", "fits", {});
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(fsys::file_size(target / "fits"), available / 2);
}

}  // namespace
}  // namespace velmar::fs
