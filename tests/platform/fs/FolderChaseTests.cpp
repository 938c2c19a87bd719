// The one walker below a pinned folder: each flag's refusal, where the walk stopped, and the
// folders it makes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs/FolderWalk.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/OpenFolder.h"
#include "tests/support/TestSupport.h"

namespace velmar::fs {
namespace {

namespace fsys = std::filesystem;
using testing::ScratchVolume;
using testing::TemporaryRoot;
using testing::writeTextFile;

using testing::openFolder;

// Below a root-owned root: "top/a/b", a file "top/a/file", a link "top/a/link" to "outside",
// a writable folder "top/open" and "top/mounted", a bind mount of "outside".
struct ChaseTree {
    TemporaryRoot root;
    fsys::path top = root.path() / "top";
    fsys::path outside = root.path() / "outside";
    // Declared last so that it is destroyed first: the bind mount inside the root has to go before
    // the root that holds it.
    std::optional<ScratchVolume> mount;

    ChaseTree() {
        writeTextFile(top / "a/b/kept", "kept");
        writeTextFile(top / "a/file", "file");
        writeTextFile(outside / "secret", "secret");
        fsys::create_directory_symlink(outside, top / "a/link");
        fsys::create_directories(top / "open");
        // Set explicitly because the umask normally strips write permission for others from a
        // newly made folder, and the rootOwnedOnly case depends on it being there.
        fsys::permissions(top / "open", fsys::perms::all);
        fsys::create_directories(top / "mounted");
        mount.emplace(ScratchVolume::bind(outside, top / "mounted"));
    }
};

// The last two fields matter only when expectedError is not 0, since the test returns before
// reading them for a walk that opens.
struct ChaseCase {
    const char* name;
    const char* relative;
    WalkFlags flags;
    int expectedError;  // 0: opens
    WalkFailure failure = WalkFailure::opening;
    const char* component = "";
};

class FolderChaseRefusal : public ::testing::TestWithParam<ChaseCase> {};

// Walks from an open descriptor of "top", so the relative path is all the walker has to resolve.
// For "a/link" with namesLinks the walk passes "a", stops at "link" with ELOOP, and reports "link"
// as the component.
TEST_P(FolderChaseRefusal, StopsAtTheComponentTheFlagsRefuse) {
    const auto& given = GetParam();
    ChaseTree fixture;
    auto top = openFolder(fixture.top);
    FolderChase chase(given.flags);
    chase.shown = "top";
    auto walked = chaseFolders(top.get(), given.relative, chase);
    if (given.expectedError == 0) {
        ASSERT_TRUE(walked) << walked.error().error.message;
        return;
    }
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().error.systemCode, given.expectedError) << walked.error().error.message;
    EXPECT_EQ(walked.error().failure, given.failure);
    EXPECT_EQ(walked.error().component, given.component);
    // rfind with position 0 can only match at the start, so this is a prefix check: the message
    // must open with the shown name and the path, such as "top/a/link".
    EXPECT_EQ(walked.error().error.message.rfind("top/" + std::string(given.relative), 0), 0u)
        << walked.error().error.message;
}

// Cases come in pairs that isolate one flag. The same link gives ENOTDIR without namesLinks and
// ELOOP with it, while a plain file stays ENOTDIR even with the flag. A refusal while opening is
// told apart from one in the check of a folder that did open, as with "open" and "mounted".
INSTANTIATE_TEST_SUITE_P(
    Flags, FolderChaseRefusal,
    ::testing::Values(ChaseCase{"plainFolders", "a/b", WalkFlags::none, 0},
                      ChaseCase{"linkAsTheKernelSaysIt", "a/link", WalkFlags::none, ENOTDIR, WalkFailure::opening, "link"},
                      ChaseCase{"linkNamed", "a/link", WalkFlags::namesLinks, ELOOP, WalkFailure::opening, "link"},
                      ChaseCase{"fileNamed", "a/file", WalkFlags::namesLinks, ENOTDIR, WalkFailure::opening, "file"},
                      ChaseCase{"dotDot", "a/..", WalkFlags::none, EINVAL, WalkFailure::opening, ".."},
                      ChaseCase{"missing", "a/none", WalkFlags::none, ENOENT, WalkFailure::opening, "none"},
                      ChaseCase{"writableByOthers", "open", WalkFlags::rootOwnedOnly, EPERM, WalkFailure::checking,
                                "open"},
                      // A bind mount keeps the device: only the mount check sees it.
                      ChaseCase{"bindMountSameDevice", "mounted", WalkFlags::sameDevice, 0},
                      ChaseCase{"bindMountSameMount", "mounted", WalkFlags::sameMount, EXDEV, WalkFailure::checking,
                                "mounted"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs only where a test user exists, because ownership has to be handed to an account other than
// root for the uid comparison to prove anything.
TEST(FolderChase, MakesMissingFoldersWithTheModeAndOwnerGiven) {
    const auto user = testing::testUser();
    ASSERT_TRUE(user) << testing::missingTestUser;
    ChaseTree fixture;
    auto top = openFolder(fixture.top);
    FolderChase chase(WalkFlags::createMissing, 0750);
    chase.createOwner = FileOwner{user->uid, user->gid};
    std::vector<bool> made;
    chase.eachStep = [&](const WalkStep& step) -> Status {
        made.push_back(step.made);
        return {};
    };

    // The doubled and trailing slashes must not count as components: the walk takes three steps,
    // "a", "new" and "deeper", and only the last two are made.
    auto walked = chaseFolders(top.get(), "a//new/deeper/", chase);

    ASSERT_TRUE(walked) << walked.error().error.message;
    EXPECT_EQ(made, (std::vector<bool>{false, true, true}));
    for (const auto& folder : {fixture.top / "a/new", fixture.top / "a/new/deeper"}) {
        const auto status = statPath(folder);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->permissions(), 0750u);
        EXPECT_EQ(status->uid, user->uid);
    }
    // What was there already keeps its owner.
    EXPECT_EQ(statPath(fixture.top / "a")->uid, 0u);
    // The descriptor handed back is the last folder of the path; equal inodes show that it is
    // "deeper" and not one of its parents.
    EXPECT_EQ(statFd(walked->get())->inode, statPath(fixture.top / "a/new/deeper")->inode);
}

// With createMissing set, a walker that followed the link would make "made" inside "outside". The
// walk has to fail at "link" or "file" before it reaches the missing last component.
TEST(FolderChase, MakesNothingBeyondALinkOrAFile) {
    ChaseTree fixture;
    auto top = openFolder(fixture.top);
    for (const char* relative : {"a/link/made", "a/file/made"}) {
        auto walked = chaseFolders(top.get(), relative, FolderChase(WalkFlags::createMissing | WalkFlags::namesLinks));
        ASSERT_FALSE(walked) << relative;
        EXPECT_EQ(walked.error().failure, WalkFailure::opening);
    }
    EXPECT_FALSE(fsys::exists(fixture.outside / "made"));
    // Counts the entries of "outside": only "secret" may be there, so a folder made under another
    // name would be noticed too.
    EXPECT_EQ(std::vector<fsys::path>(fsys::directory_iterator(fixture.outside), {}).size(), 1u);
}

}  // namespace
}  // namespace velmar::fs
