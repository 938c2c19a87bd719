// The folder of the application's sockets: the user's alone, or none. The test's own uid plays
// the user; the test account is the other user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/model/UserFolders.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;

// The value home stands for Library/Caches/Velmar below the home folder, not for the home itself;
// none means that std::nullopt comes back.
enum class Chosen { runtime, home, none };

struct RuntimeFolderCase {
    const char* name;
    // Prepares "runtime" and "home" below the folder given; gives the variable's value.
    std::function<std::optional<std::string>(const fs::path& base, const TestUser& other)> prepare;
    Chosen expected;
};

// Missing parents are made too, but mode and owner go to the last folder alone. A failed ASSERT
// leaves just this function, which must return void for it; the calling test goes on.
void makeFolder(const fs::path& folder, mode_t mode, std::optional<uid_t> owner = std::nullopt) {
    fs::create_directories(folder);
    // The mode is set by chmod because create_directories is subject to the umask; this also
    // resets a folder that was there before.
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    if (owner) {
        // Giving a folder to another user takes privileges that an ordinary process lacks. The
        // group gets the same number as the user.
        ASSERT_EQ(::chown(folder.c_str(), *owner, *owner), 0);
    }
}

// Makes a runtime folder owned by the test's own uid and returns its full path as the variable
// would hold it. Some cases use just the folder and return a different value.
std::optional<std::string> ownRuntime(const fs::path& base, mode_t mode) {
    makeFolder(base / "runtime", mode);
    return (base / "runtime").string();
}

class UserRuntimeFolderTest : public ::testing::TestWithParam<RuntimeFolderCase> {};

TEST_P(UserRuntimeFolderTest, IsAFolderOfTheUsersAlone) {
    auto other = testUser();
    // Checked before the case is prepared, so without the test account even the cases that ignore
    // the other user fail here, with the reason.
    ASSERT_TRUE(other) << missingTestUser;
    TemporaryFolder base;
    // The home must exist before prepare runs: cases put folders or a link into it, or give it to
    // the other user.
    makeFolder(base.path() / "home", 0755);
    app::RuntimeFolderSources sources;
    sources.runtimeVariable = GetParam().prepare(base.path(), *other);
    sources.home = base.path() / "home";
    sources.user = ::getuid();

    const auto chosen = app::userRuntimeFolder(sources);
    const fs::path fallback = base.path() / "home/Library/Caches/Velmar";
    switch (GetParam().expected) {
        case Chosen::runtime:
            EXPECT_EQ(chosen, std::optional<fs::path>(base.path() / "runtime"));
            break;
        case Chosen::home: {
            // An ASSERT, since the checks below read the folder at this path and mean nothing if
            // another was chosen.
            ASSERT_EQ(chosen, std::optional<fs::path>(fallback));
            struct stat status {};
            // With lstat a link in the folder's place would be reported as itself and not as its
            // target.
            ASSERT_EQ(::lstat(fallback.c_str(), &status), 0);
            // The mask keeps the permission, setuid, setgid and sticky bits and drops the file
            // type, so the mode must be 0700 exactly.
            EXPECT_EQ(status.st_mode & 07777, 0700u);
            EXPECT_EQ(status.st_uid, ::getuid());
            break;
        }
        case Chosen::none:
            EXPECT_EQ(chosen, std::nullopt);
            break;
    }
}

// An unfit runtime folder leads to the one below the home; if that is unfit too, there is no third
// place and the result is none.
INSTANTIATE_TEST_SUITE_P(
    Places, UserRuntimeFolderTest,
    ::testing::Values(
        RuntimeFolderCase{"TheRuntimeFolderOfTheUsersAlone",
                          [](const fs::path& base, const TestUser&) { return ownRuntime(base, 0700); }, Chosen::runtime},
        RuntimeFolderCase{"NoRuntimeFolderTheHome",
                          [](const fs::path&, const TestUser&) { return std::optional<std::string>(); }, Chosen::home},
        // As after su: the variable names the first user's folder.
        RuntimeFolderCase{"AnotherUsersRuntimeFolder",
                          [](const fs::path& base, const TestUser& other) {
                              // The mode is the one accepted in the first case, so the owner alone
                              // rules this folder out.
                              makeFolder(base / "runtime", 0700, other.uid);
                              return std::optional<std::string>((base / "runtime").string());
                          },
                          Chosen::home},
        RuntimeFolderCase{"ARuntimeFolderOthersMayEnter",
                          [](const fs::path& base, const TestUser&) { return ownRuntime(base, 0755); }, Chosen::home},
        RuntimeFolderCase{"ARuntimeFolderThroughALink",
                          [](const fs::path& base, const TestUser&) {
                              ownRuntime(base, 0700);
                              // The target would be accepted under its own path; what differs is
                              // that the variable reaches it through a link.
                              fs::create_directory_symlink(base / "runtime", base / "link");
                              return std::optional<std::string>((base / "link").string());
                          },
                          Chosen::home},
        RuntimeFolderCase{"ARelativeRuntimeFolder",
                          [](const fs::path& base, const TestUser&) {
                              ownRuntime(base, 0700);
                              return std::optional<std::string>("runtime");
                          },
                          Chosen::home},
        RuntimeFolderCase{"TheHomeFolderLeftOpenIsClosed",
                          [](const fs::path& base, const TestUser&) {
                              // An open folder below the home is closed to 0700 and used, whereas
                              // a runtime folder with too wide a mode is passed over.
                              makeFolder(base / "home/Library/Caches/Velmar", 0777);
                              return std::optional<std::string>();
                          },
                          Chosen::home},
        RuntimeFolderCase{"TheHomeFolderAnotherUsers",
                          [](const fs::path& base, const TestUser& other) {
                              makeFolder(base / "home/Library/Caches/Velmar", 0700, other.uid);
                              return std::optional<std::string>();
                          },
                          Chosen::none},
        RuntimeFolderCase{"AFolderOnTheWayALink",
                          [](const fs::path& base, const TestUser&) {
                              makeFolder(base / "elsewhere", 0700);
                              // Nothing has made home/Library yet, so the link can take that name.
                              // The target is the user's own with mode 0700, yet a link in the
                              // middle of the path is enough for none.
                              fs::create_directory_symlink(base / "elsewhere", base / "home/Library");
                              return std::optional<std::string>();
                          },
                          Chosen::none},
        RuntimeFolderCase{"AHomeOfAnotherUser",
                          [](const fs::path& base, const TestUser& other) {
                              // The home is there already, so this changes its owner and leaves
                              // its mode at 0755: the owner of a folder further up counts as well.
                              makeFolder(base / "home", 0755, other.uid);
                              return std::optional<std::string>();
                          },
                          Chosen::none}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
