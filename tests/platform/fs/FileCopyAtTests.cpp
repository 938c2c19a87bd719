#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs/FileCopyAt.h"
#include "platform/fs/UniqueFd.h"
#include "tests/support/OpenFolder.h"
#include "tests/support/TestSupport.h"

namespace velmar::fs {
namespace {

namespace fsys = std::filesystem;
using testing::readTextFile;
using testing::TemporaryFolder;
using testing::writeTextFile;

using testing::openFolder;
UniqueFd openFile(const fsys::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// Only the target's own name, never a temporary file left beside it.
std::vector<std::string> namesIn(const fsys::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fsys::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileCopyAt, CopiesEveryByteFromTheStartWithTheModeGiven) {
    TemporaryFolder scratch;
    std::string contents;
    for (int i = 0; contents.size() < 300'000; ++i) contents += std::to_string(i) + ",";  // several buffers long
    writeTextFile(scratch.path() / "source", contents, 0600);
    writeTextFile(scratch.path() / "target/other", "kept");
    auto source = openFile(scratch.path() / "source");
    ASSERT_EQ(::lseek(source.get(), 1000, SEEK_SET), 1000);  // where a reader left it does not matter
    auto folder = openFolder(scratch.path() / "target");

    ASSERT_TRUE(copyFileAtomicallyAt(source.get(), folder.get(), "copy", 0755, 1 << 20));
    EXPECT_EQ(readTextFile(scratch.path() / "target/copy"), contents);
    struct stat status{};
    ASSERT_EQ(::lstat((scratch.path() / "target/copy").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(namesIn(scratch.path() / "target"), (std::vector<std::string>{"copy", "other"}));
}

TEST(FileCopyAt, ALinkInTheWayIsReplacedNotFollowed) {
    TemporaryFolder scratch;
    writeTextFile(scratch.path() / "source", "launcher");
    writeTextFile(scratch.path() / "outside", "untouched");
    fsys::create_directories(scratch.path() / "target");
    fsys::create_symlink(scratch.path() / "outside", scratch.path() / "target/copy");
    auto source = openFile(scratch.path() / "source");
    auto folder = openFolder(scratch.path() / "target");

    ASSERT_TRUE(copyFileAtomicallyAt(source.get(), folder.get(), "copy", 0755, 1 << 20));
    EXPECT_FALSE(fsys::is_symlink(scratch.path() / "target/copy"));
    EXPECT_EQ(readTextFile(scratch.path() / "target/copy"), "launcher");
    EXPECT_EQ(readTextFile(scratch.path() / "outside"), "untouched");
}

struct RefusedCopy {
    const char* name;
    const char* targetName;
    bool sourceIsFolder;
    std::uint64_t maximumSize;
    int expectedError;
};

class FileCopyAtRefusal : public ::testing::TestWithParam<RefusedCopy> {};

TEST_P(FileCopyAtRefusal, FailsWithItsCodeAndLeavesNothing) {
    TemporaryFolder scratch;
    writeTextFile(scratch.path() / "source", "twelve bytes");
    fsys::create_directories(scratch.path() / "target");
    auto source = GetParam().sourceIsFolder ? openFolder(scratch.path()) : openFile(scratch.path() / "source");
    auto folder = openFolder(scratch.path() / "target");

    auto copied = copyFileAtomicallyAt(source.get(), folder.get(), GetParam().targetName, 0755, GetParam().maximumSize);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().systemCode, GetParam().expectedError);
    EXPECT_TRUE(namesIn(scratch.path() / "target").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileCopyAtRefusal,
                         ::testing::Values(RefusedCopy{"LargerThanAllowed", "copy", false, 11, EFBIG},
                                           RefusedCopy{"NotARegularFile", "copy", true, 1 << 20, EINVAL},
                                           RefusedCopy{"NameWithASlash", "a/copy", false, 1 << 20, EINVAL},
                                           RefusedCopy{"NameOfTheParent", "..", false, 1 << 20, EINVAL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::fs
