// The one tree removal: what its checks keep, and a folder put in the place of one it emptied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/fs/TreeRemoval.h"
#include "tests/support/OpenFolder.h"
#include "tests/support/TestSupport.h"

namespace velmar::fs {
namespace {

namespace fsys = std::filesystem;
using testing::readTextFile;
using testing::TemporaryFolder;
using testing::writeTextFile;

using testing::openFolder;

// "tree/a/kept", "tree/a/gone", "tree/b/gone" below a scratch folder.
struct SmallTree {
    TemporaryFolder scratch;
    fsys::path tree = scratch.path() / "tree";

    SmallTree() {
        writeTextFile(tree / "a/kept", "kept");
        writeTextFile(tree / "a/gone", "gone");
        writeTextFile(tree / "b/gone", "gone");
    }
};

TEST(TreeRemoval, EveryEntryIsCheckedBeforeItGoesAndWhatTheCheckKeepsStays) {
    SmallTree fixture;
    auto parent = openFolder(fixture.scratch.path());
    std::set<std::string> seen;
    TreeRemoval removal;
    removal.checkEntry = [&](const RemovalCandidate& candidate) -> RemovalResult<RemovalVerdict> {
        seen.insert(candidate.path.string());
        return candidate.path.filename() == "kept" ? RemovalVerdict::keep : RemovalVerdict::remove;
    };

    auto removed = removeTreeAt(parent.get(), "tree", removal);

    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().step, RemovalStep::removing);
    EXPECT_EQ(removed.error().path, "tree/a");
    EXPECT_EQ(removed.error().error.systemCode, ENOTEMPTY);
    EXPECT_EQ(readTextFile(fixture.tree / "a/kept"), "kept");
    EXPECT_FALSE(fsys::exists(fixture.tree / "a/gone"));
    // Entries go as the folder lists them: "b", where listed before "a", went too, checked first.
    std::set<std::string> checked{"tree", "tree/a", "tree/a/kept", "tree/a/gone"};
    if (!fsys::exists(fixture.tree / "b")) checked.insert({"tree/b", "tree/b/gone"});
    EXPECT_EQ(seen, checked);
}

TEST(TreeRemoval, ARefusalOfTheCheckStopsTheRemovalWithItsOwnError) {
    SmallTree fixture;
    auto parent = openFolder(fixture.scratch.path());
    TreeRemoval removal;
    removal.checkEntry = [](const RemovalCandidate& candidate) -> RemovalResult<RemovalVerdict> {
        if (candidate.path == "tree/b")
            return unexpected(RemovalError{RemovalStep::nodeChanged, "b", candidate.path, Error{"changed", ESTALE}, {}});
        return RemovalVerdict::remove;
    };

    auto removed = removeTreeAt(parent.get(), "tree", removal);

    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().step, RemovalStep::nodeChanged);
    EXPECT_EQ(readTextFile(fixture.tree / "b/gone"), "gone");
}

// A folder put in the place of one the removal emptied is never removed, nor what it holds.
TEST(TreeRemoval, AFolderSwappedInAfterItsTwinWasEmptiedStays) {
    SmallTree fixture;
    writeTextFile(fixture.scratch.path() / "twin/precious", "precious");
    auto parent = openFolder(fixture.scratch.path());
    TreeRemoval removal;
    bool swapped = false;
    removal.beforeFolderRemoval = [&](int parentFd, const fsys::path& path) -> RemovalResult<void> {
        if (path == "tree/b" && !swapped) {
            swapped = true;
            EXPECT_EQ(::renameat2(parentFd, "b", openFolder(fixture.scratch.path()).get(), "twin", RENAME_EXCHANGE), 0);
        }
        return {};
    };

    auto removed = removeTreeAt(parent.get(), "tree", removal);

    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().step, RemovalStep::changed);
    EXPECT_EQ(removed.error().name, "b");
    EXPECT_EQ(readTextFile(fixture.tree / "b/precious"), "precious");
}

// A folder swapped for a link between its last check and its removal stops the removal as a
// change, like any other swap, and the link stays.
TEST(TreeRemoval, AFolderSwappedForALinkAtTheLastMomentIsAChange) {
    SmallTree fixture;
    fsys::create_symlink("elsewhere", fixture.scratch.path() / "decoy");
    auto parent = openFolder(fixture.scratch.path());
    TreeRemoval removal;
    int checksOfB = 0;
    removal.checkEntry = [&](const RemovalCandidate& candidate) -> RemovalResult<RemovalVerdict> {
        // The second look at b comes just before it goes, when it is empty.
        if (candidate.path == "tree/b" && ++checksOfB == 2) {
            auto tree = openFolder(fixture.tree);
            EXPECT_EQ(::renameat2(tree.get(), "b", openFolder(fixture.scratch.path()).get(), "decoy", RENAME_EXCHANGE),
                      0);
        }
        return RemovalVerdict::remove;
    };

    auto removed = removeTreeAt(parent.get(), "tree", removal);

    ASSERT_FALSE(removed);
    EXPECT_EQ(checksOfB, 2);
    EXPECT_EQ(removed.error().step, RemovalStep::changed);
    EXPECT_EQ(removed.error().name, "b");
    EXPECT_TRUE(fsys::is_symlink(fixture.tree / "b"));
}

TEST(TreeRemoval, AMissingEntryIsNoErrorUnlessAFolderIsRequired) {
    TemporaryFolder scratch;
    auto parent = openFolder(scratch.path());
    auto absent = removeTreeAt(parent.get(), "absent");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);

    auto required = removeFolderAt(parent.get(), "absent");
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error().step, RemovalStep::opening);
    EXPECT_EQ(required.error().error.systemCode, ENOENT);

    writeTextFile(scratch.path() / "file", "x");
    auto notAFolder = removeFolderAt(parent.get(), "file");
    ASSERT_FALSE(notAFolder);
    EXPECT_EQ(notAFolder.error().step, RemovalStep::opening);
    EXPECT_TRUE(fsys::exists(scratch.path() / "file"));
}

}  // namespace
}  // namespace velmar::fs
