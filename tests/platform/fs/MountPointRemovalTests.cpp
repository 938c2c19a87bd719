// Every tree removal meets a mount point inside its tree, or on the tree itself: a bind mount
// of the same device included, which only the mount identifier tells apart. The mounted
// folder's files must stay, and the removal must say where it stopped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/RemovalPlan.h"
#include "platform/fs/SecureFileOperations.h"
#include "platform/fs/TreeRemoval.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/OpenFolder.h"
#include "tests/support/TestSupport.h"

namespace velmar::fs {
namespace {

namespace fsys = std::filesystem;
using testing::readTextFile;
using testing::ScratchVolume;
using testing::TemporaryRoot;
using testing::writeTextFile;

using testing::openFolder;

// What a removal answered: the errno and the text that names where it stopped.
struct Outcome {
    int errorNumber = 0;  // 0: removed
    std::string reported;
};

// "parent/tree" below a root-owned root, with a file beside the folder "tree/a/mounted" that
// a mount will cover, and a folder outside the tree to mount from.
struct TreeWithMountPoint {
    TemporaryRoot root;
    fsys::path parent = root.path() / "parent";
    fsys::path tree = parent / "tree";
    fsys::path mounted = tree / "a/mounted";
    fsys::path source = root.path() / "source";
    std::optional<ScratchVolume> mount;  // unmounted before the root goes

    TreeWithMountPoint() {
        writeTextFile(tree / "a/sibling", "sibling");
        writeTextFile(mounted / "kept", "kept");
        writeTextFile(source / "kept", "kept");
    }
};

// How the mount point comes to be.
enum class MountKind {
    otherFolder,  // a folder outside the tree mounted inside it
    overItself,   // a folder of the tree mounted over itself: same device and inode
    onTheTree,    // the tree itself is a mount point
};

void makeMount(TreeWithMountPoint& fixture, MountKind kind) {
    switch (kind) {
    case MountKind::otherFolder:
        fsys::remove(fixture.mounted / "kept");
        fixture.mount.emplace(ScratchVolume::bind(fixture.source, fixture.mounted));
        break;
    case MountKind::overItself:
        fixture.mount.emplace(ScratchVolume::bind(fixture.mounted, fixture.mounted));
        break;
    case MountKind::onTheTree:
        fixture.mount.emplace(ScratchVolume::bind(fixture.tree, fixture.tree));
        break;
    }
}

using Removal = std::function<Outcome(TreeWithMountPoint&)>;

struct RemovalEntry {
    const char* name;
    Removal remove;
};

const RemovalEntry removals[] = {
    {"treeAt",
     [](TreeWithMountPoint& fixture) {
         auto parent = openFolder(fixture.parent);
         auto removed = removeTreeAt(parent.get(), "tree");
         return removed ? Outcome{} : Outcome{removed.error().error.systemCode, removed.error().error.message};
     }},
    {"folderAt",
     [](TreeWithMountPoint& fixture) {
         auto parent = openFolder(fixture.parent);
         auto removed = removeFolderAt(parent.get(), "tree", FolderRemoval{true, {}, {}});
         if (removed) return Outcome{};
         return Outcome{removed.error().error.systemCode, removed.error().name};
     }},
    {"frozenTreeAt",
     [](TreeWithMountPoint& fixture) {
         auto parent = openFolder(fixture.parent);
         TreeRemoval frozen;
         frozen.freezesWrites = true;
         auto removed = removeTreeAt(parent.get(), "tree", frozen);
         if (removed) return Outcome{};
         return Outcome{removed.error().error.systemCode, removed.error().name};
     }},
    {"plannedTree",
     [](TreeWithMountPoint& fixture) {
         auto identity = statPath(fixture.tree);
         auto removed = removeVerifiedTarget(fixture.tree, fixture.root.path(), identity->device, identity->inode);
         if (removed) return Outcome{};
         EXPECT_EQ(removed.error().step, RemovalStep::crossingDevice);
         return Outcome{removed.error().error.systemCode, removed.error().path.string()};
     }},
};

void PrintTo(const RemovalEntry& entry, std::ostream* out) { *out << entry.name; }

std::string caseName(const ::testing::TestParamInfo<std::tuple<RemovalEntry, MountKind>>& info) {
    static const char* const kinds[] = {"OtherFolder", "OverItself", "OnTheTree"};
    return std::string(std::get<0>(info.param).name) + kinds[static_cast<int>(std::get<1>(info.param))];
}

class MountPointRemoval : public ::testing::TestWithParam<std::tuple<RemovalEntry, MountKind>> {};

TEST_P(MountPointRemoval, LeavesTheMountedFilesAndTheTreeAloneAndNamesTheMountPoint) {
    const auto& [removal, kind] = GetParam();
    TreeWithMountPoint fixture;
    makeMount(fixture, kind);

    const auto outcome = removal.remove(fixture);

    EXPECT_EQ(outcome.errorNumber, EXDEV) << outcome.reported;
    const std::string named = kind == MountKind::onTheTree ? "tree" : "mounted";
    EXPECT_NE(outcome.reported.find(named), std::string::npos) << outcome.reported;
    EXPECT_EQ(readTextFile(fixture.mounted / "kept"), "kept");
    // Refused before anything was removed.
    EXPECT_EQ(readTextFile(fixture.tree / "a/sibling"), "sibling");
    if (kind == MountKind::otherFolder) {
        EXPECT_EQ(readTextFile(fixture.source / "kept"), "kept");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRemoval, MountPointRemoval,
                         ::testing::Combine(::testing::ValuesIn(removals),
                                            ::testing::Values(MountKind::otherFolder, MountKind::overItself,
                                                              MountKind::onTheTree)),
                         caseName);

// A folder mounted over itself after the removal looked at the tree keeps its device and
// inode; the descent must still see the other mount and leave it alone.
TEST(MountPointRemoval, AMountMadeAfterTheTreeWasCheckedIsNeverEntered) {
    {
        TreeWithMountPoint fixture;
        auto parent = openFolder(fixture.parent);
        FolderRemoval removal;
        removal.inspectOpened = [&](int) -> Expected<void, RemovalError> {
            makeMount(fixture, MountKind::overItself);
            return {};
        };
        auto removed = removeFolderAt(parent.get(), "tree", removal);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().step, RemovalStep::crossingDevice);
        EXPECT_EQ(removed.error().name, "mounted");
        EXPECT_EQ(readTextFile(fixture.mounted / "kept"), "kept");
    }
    {
        TreeWithMountPoint fixture;
        auto identity = statPath(fixture.tree);
        RemovalHooks hooks;
        hooks.eventHandler = [&](RemovalEvent, const fsys::path&) -> Status {
            makeMount(fixture, MountKind::overItself);
            return {};
        };
        auto removed =
            removeVerifiedTarget(fixture.tree, fixture.root.path(), identity->device, identity->inode, hooks);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().step, RemovalStep::crossingDevice);
        EXPECT_EQ(removed.error().path, fixture.mounted);
        EXPECT_EQ(readTextFile(fixture.mounted / "kept"), "kept");
    }
}

}  // namespace
}  // namespace velmar::fs
