/*
 * Exercises the engine's walk to its management folders on a real directory tree under a temporary
 * root, reading owners, modes and inodes back from the file system. Opening a folder has three
 * outcomes that the tests keep apart: an error, success with an empty optional, and success with a
 * descriptor. Paths in the home are checked for who owns what gets created and for links met on
 * the way, while paths under the root's own Library are checked for owner and write permission.
 * The process has to run as root, because the tests expect folders owned by user 0 and give one
 * away with chown.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using namespace testing;

// Neither number is 0 and the two differ, so a folder left to root, or a user and group mixed up,
// shows in a comparison.
constexpr uid_t userID = 4242;
constexpr gid_t groupID = 4343;

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owner&) const = default;
};

// std::oct stays set on a stream, so std::dec puts it back for whatever is printed next. Mode 0700
// prints as 700.
std::ostream& operator<<(std::ostream& out, const Owner& owner) {
    return out << owner.uid << ":" << owner.gid << " " << std::oct << owner.mode << std::dec;
}

// lstat reports on a link itself, not on its target. For a missing path the zeroed struct gives
// 0:0 with mode 0, which matches none of the owners expected here.
Owner ownerOf(const fsys::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // The mask drops the file type and keeps the permission and special bits: a directory's 040700
    // becomes 0700.
    return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

ino_t inodeOf(int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    return info.st_ino;
}

class ManagementFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = makeHome(root_.path(), userID, groupID);
        engine_ = makeEngine(home_, userID, groupID, std::make_shared<ScriptedCommandRunner>(cleanSignatureResponder),
                             root_.systemPaths());
    }

    // Declared before the engine so that it is destroyed after it: members go in reverse order.
    velmar::testing::TemporaryRoot root_;
    fsys::path home_;
    std::unique_ptr<CloneEngine> engine_;
};

TEST_F(ManagementFolderTest, FoldersMadeInTheHomeBelongToTheUserUpToTheProductFolder) {
    ASSERT_TRUE(engine_->ensureManagementDirectory(true).hasValue());
    EXPECT_EQ(ownerOf(home_ / "Library"), (Owner{userID, groupID, 0700}));
    EXPECT_EQ(ownerOf(home_ / "Library/Application Support"), (Owner{userID, groupID, 0700}));
    // The last folder handed to the user is open to reading by others, unlike the two 0700 folders
    // above it.
    EXPECT_EQ(ownerOf(home_ / "Library/Application Support/Velmar"), (Owner{userID, groupID, 0755}));

    // Below the product folder the daemon keeps what it makes; callers then set the mode.
    auto clones = engine_->openManagementDirectory(engine_->clonesFolder() / ".staging", true);
    // The outer check is for an error and the inner one for an absent folder; the descriptor is
    // reached by dereferencing both.
    ASSERT_TRUE(clones.hasValue() && clones->has_value());
    // This folder was made on the way to .staging by the same call, and it still has the owner and
    // mode it was created with.
    EXPECT_EQ(ownerOf(engine_->clonesFolder()), (Owner{0, 0, 0700}));
    ASSERT_TRUE(engine_->applyManagementOwnership((*clones)->get(), 0700).hasValue());
    // Of the owner, only the group changes: 0:0 becomes 0:4343.
    EXPECT_EQ(ownerOf(engine_->clonesFolder() / ".staging"), (Owner{0, groupID, 0700}));
}

TEST_F(ManagementFolderTest, ExistingLibraryFoldersKeepTheirOwners) {
    // These folders are made by the test process and so belong to root. Mode 0751 is one the walk
    // gives to no folder in these tests, so a reset to 0700 or 0755 would be noticed.
    fsys::create_directories(home_ / "Library/Application Support");
    ::chmod((home_ / "Library").c_str(), 0751);
    ASSERT_TRUE(engine_->ensureManagementDirectory(true).hasValue());
    EXPECT_EQ(ownerOf(home_ / "Library"), (Owner{0, 0, 0751}));
}

// A missing folder is no error when nothing is to be created: the call succeeds with an empty
// optional and leaves the home untouched.
TEST_F(ManagementFolderTest, MissingFoldersGiveNothingWithoutCreate) {
    auto opened = engine_->openManagementDirectory(engine_->clonesFolder(), false);
    ASSERT_TRUE(opened.hasValue());
    EXPECT_FALSE(opened->has_value());
    EXPECT_TRUE(engine_->ensureManagementDirectory(false).hasValue());
    EXPECT_FALSE(fsys::exists(home_ / "Library"));
    // The path ends in "/./", so the walk has no named component below the home and must return
    // the home itself. Equal inodes prove it, whatever the spelling of the path.
    auto self = engine_->openManagementDirectory(home_ / "." / "", false);
    ASSERT_TRUE(self.hasValue() && self->has_value());
    fs::UniqueFd home(::open(home_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(inodeOf((*self)->get()), inodeOf(home.get()));
}

class LinkInTheWalkTest : public ManagementFolderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LinkInTheWalkTest, IsRefusedWhereverItIs) {
    // The look-alike tree the link leads to: "elsewhere" stands for "Application Support".
    const fsys::path linked = GetParam();
    const auto elsewhere = root_.path() / "elsewhere";
    fsys::create_directories(elsewhere / "Velmar/Clones");
    fsys::create_directories((home_ / linked).parent_path());
    // The target depends on the link's place so that the rest of the path exists behind it. A link
    // at "Application Support" leads to elsewhere, which holds Velmar/Clones; one at "Velmar"
    // leads to elsewhere/Velmar, which holds Clones. Following either would find the folder, so
    // the error can't come from a missing one.
    fsys::create_directory_symlink(linked.filename() == "Velmar" ? elsewhere / "Velmar" : elsewhere, home_ / linked);
    for (bool create : {false, true}) {
        auto opened = engine_->openManagementDirectory(engine_->clonesFolder(), create);
        ASSERT_FALSE(opened.hasValue());
        EXPECT_EQ(opened.error().message, "管理目录包含符号链接或无效组件。");
        EXPECT_TRUE(opened.error().detail->starts_with(linked.filename().string() + ": ")) << *opened.error().detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Components, LinkInTheWalkTest,
                         ::testing::Values("Library/Application Support", "Library/Application Support/Velmar"));

// The same tree is opened three times, with one property changed at a time, and each refusal must
// name the component at fault.
TEST_F(ManagementFolderTest, RootWalkRequiresRootOwnedFoldersThatOnlyRootMayWrite) {
    const auto legacy = root_.path() / "Library/Application Support/Velmar/Staging/u4242";
    fsys::create_directories(legacy);
    auto opened = engine_->openManagementDirectory(legacy, false);
    ASSERT_TRUE(opened.hasValue()) << opened.error().displayText();
    EXPECT_TRUE(opened->has_value());

    ::chmod((root_.path() / "Library/Application Support").c_str(), 0775);
    auto writable = engine_->openManagementDirectory(legacy, false);
    ASSERT_FALSE(writable.hasValue());
    EXPECT_EQ(writable.error().message, "管理目录所有权或权限无效。");
    EXPECT_TRUE(writable.error().detail->starts_with("Application Support: "));

    ::chmod((root_.path() / "Library/Application Support").c_str(), 0755);
    // The mode was put back just before, so the foreign owner is the one thing left to refuse.
    ASSERT_EQ(::chown((root_.path() / "Library/Application Support/Velmar").c_str(), userID, 0), 0);
    auto foreign = engine_->openManagementDirectory(legacy, false);
    ASSERT_FALSE(foreign.hasValue());
    EXPECT_EQ(foreign.error().message, "管理目录所有权或权限无效。");
    EXPECT_TRUE(foreign.error().detail->starts_with("Velmar: "));
}

// A second thread keeps exchanging "Application Support" with a link to a look-alike tree
// outside the home while the folder is opened again and again: every descriptor handed out
// is the real product folder, never the look-alike.
TEST_F(ManagementFolderTest, AFolderSwappedForALinkDuringTheWalkIsNeverEntered) {
    ASSERT_TRUE(engine_->ensureManagementDirectory(true).hasValue());
    const auto decoy = root_.path() / "decoy";
    fsys::create_directories(decoy / "Velmar");
    // An exchange needs both names to exist, so the link is in place before the thread starts.
    fsys::create_directory_symlink(decoy, home_ / "Library/Swap");
    // Opened while nothing is being swapped yet, so this inode is surely the real folder's.
    fs::UniqueFd real(::open((home_ / "Library/Application Support/Velmar").c_str(), O_RDONLY | O_DIRECTORY));
    const auto realInode = inodeOf(real.get());

    std::atomic<bool> running = true;
    std::thread swapper([&] {
        const auto library = home_ / "Library";
        while (running)
            ::renameat2(AT_FDCWD, (library / "Application Support").c_str(), AT_FDCWD, (library / "Swap").c_str(),
                        RENAME_EXCHANGE);
    });
    int opened = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < deadline) {
        auto result = engine_->openManagementDirectory(engine_->productFolder(), false);
        // A success without a descriptor falls into neither branch and is not counted.
        if (result && *result) {
            ++opened;
            ASSERT_EQ(inodeOf((*result)->get()), realInode);
        } else if (!result) {
            ++refused;
            EXPECT_EQ(result.error().message, "管理目录包含符号链接或无效组件。");
        }
    }
    // Cleared before the join, which would otherwise wait for a loop that doesn't end.
    running = false;
    swapper.join();
    // How the two outcomes divide depends on timing, so just their sum is checked.
    EXPECT_GT(opened + refused, 0);
}

}  // namespace
}  // namespace velmar::helper
