// The folders residual data may be removed from: the user's Library and the user's own "C"
// and "T" folders below the darwin folders root, looked up afresh on every call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "tests/helper/appuninstall/UninstallTestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using namespace testing;

// Ownership is given with lchown, which takes bare numbers but needs a process allowed to change
// owners.
constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;

struct RootCase {
    const char* name;
    // Lays out the darwin folders; gives the path asked about and the root expected (empty: none).
    std::function<std::pair<fsys::path, fsys::path>(UninstallFixture&)> lay;
};

class UserDataRootTest : public ::testing::TestWithParam<RootCase> {
protected:
    UninstallFixture fixture_{ownerUID, ownerGID};
};

// "<darwin root>/<first>/<second>/<kind>", the second level and the folder of `owner`.
fsys::path darwinFolder(UninstallFixture& f, const std::string& first, const std::string& second,
                        const std::string& kind, uid_t owner = ownerUID) {
    // Creates all three levels in one step, for example "ab", "ab/u1" and "ab/u1/C".
    const auto folder = f.darwinRoot() / first / second / kind;
    fsys::create_directories(folder);
    // New folders belong to the process running the test, so the second level and the folder
    // itself are handed over. The first level keeps its creator as owner.
    EXPECT_EQ(::lchown(folder.parent_path().c_str(), owner, ownerGID), 0);
    EXPECT_EQ(::lchown(folder.c_str(), owner, ownerGID), 0);
    return folder;
}

TEST_P(UserDataRootTest, IsTheInnermostFolderOfTheUsersThatHoldsThePath) {
    const auto [path, expected] = GetParam().lay(fixture_);
    auto root = fixture_.engine().userDataRoot(path);
    // The failure message reads the root that was found, which is present exactly when this
    // expectation fails.
    if (expected.empty()) {
        EXPECT_FALSE(root) << *root;
    } else {
        ASSERT_TRUE(root);
        EXPECT_EQ(*root, expected);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, UserDataRootTest,
    ::testing::Values(
        RootCase{"TheLibraryItself", [](UninstallFixture& f) {
            return std::pair{f.library(), f.library()};
        }},
        RootCase{"InsideTheLibrary", [](UninstallFixture& f) {
            return std::pair{f.library() / "Caches/com.example.Foo", f.library()};
        }},
        RootCase{"AFolderNamedLikeTheLibrary", [](UninstallFixture& f) {
            // "LibraryOld" begins with the text "Library", so comparing plain string prefixes
            // would wrongly accept it. The match has to be made on whole path components.
            fsys::create_directories(f.home() / "LibraryOld");
            return std::pair{f.home() / "LibraryOld/x", fsys::path()};
        }},
        RootCase{"TheUsersCacheFolder", [](UninstallFixture& f) {
            // The entry below the folder is not created: a root must be found for a path whose
            // last part does not exist.
            const auto cache = darwinFolder(f, "ab", "u1", "C");
            return std::pair{cache / "com.example.Foo", cache};
        }},
        RootCase{"TheUsersTemporaryFolder", [](UninstallFixture& f) {
            const auto temporary = darwinFolder(f, "ab", "u1", "T");
            return std::pair{temporary / "com.example.Foo", temporary};
        }},
        RootCase{"AnotherUsersCacheFolder", [](UninstallFixture& f) {
            // The second level and "C" both belong to 4243 here, so the familiar layout alone must
            // not be enough.
            const auto cache = darwinFolder(f, "ab", "u2", "C", ownerUID + 1);
            return std::pair{cache / "com.example.Foo", fsys::path()};
        }},
        RootCase{"ACacheFolderThatIsALink", [](UninstallFixture& f) {
            // The link's target lies in the same second level and belongs to the user, so a check
            // that followed the link would find nothing wrong with it.
            const auto elsewhere = darwinFolder(f, "ab", "u1", "elsewhere");
            fsys::create_directory_symlink(elsewhere, elsewhere.parent_path() / "C");
            return std::pair{elsewhere.parent_path() / "C/com.example.Foo", fsys::path()};
        }},
        RootCase{"AHiddenFirstLevel", [](UninstallFixture& f) {
            // Ownership and layout match the accepted cache case. What differs is the leading dot
            // of the first level.
            const auto cache = darwinFolder(f, ".hidden", "u1", "C");
            return std::pair{cache / "com.example.Foo", fsys::path()};
        }},
        RootCase{"ADarwinRootThatIsALink", [](UninstallFixture& f) {
            const auto real = f.root().path() / "real-darwin";
            const auto cache = real / "ab/u1/C";
            fsys::create_directories(cache);
            // darwinFolder() builds below the fixture's own root, so this tree needs its owners
            // set here.
            EXPECT_EQ(::lchown(cache.parent_path().c_str(), ownerUID, ownerGID), 0);
            EXPECT_EQ(::lchown(cache.c_str(), ownerUID, ownerGID), 0);
            // A link cannot be created over an existing name, so the real root has to go first.
            // The path asked about is then spelled through the link.
            fsys::remove_all(f.darwinRoot());
            fsys::create_directory_symlink(real, f.darwinRoot());
            return std::pair{f.darwinRoot() / "ab/u1/C/com.example.Foo", fsys::path()};
        }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace velmar::helper
