/*
 * Checks how clone icon files are removed by name, rendered from an image and written to disk,
 * using real temporary folders. The functions under test take the folder both as an open
 * descriptor and as a path. Rendering comes before writing, so the failure tests stop the work at
 * one stage or the other and then confirm that the earlier icon is intact and that nothing else
 * was left in the folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include "helper/cloneengine/CloneIcons.h"
#include "platform/fs/FileOps.h"
#include "platform/image/IcnsContainer.h"
#include "platform/image/decoders/RasterDecoder.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"
#include "tests/platform/image/TestImages.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using namespace testing;
using velmar::testing::writeTextFile;

// The returned object owns the descriptor. Used as opened(...).get() inside a call, the temporary
// lives until the full expression ends, so the descriptor stays open for the whole call. Storing
// that number for later would leave a closed descriptor.
fs::UniqueFd opened(const fsys::path& folder) {
    return fs::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Directory order is unspecified, so the names are sorted to allow exact comparison. Hidden names
// are included, which is how a leftover temporary file would show up.
std::vector<std::string> entriesOf(const fsys::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fsys::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CloneIconFilesTest, OnlyNamesOfTheRuleAreRemovedWhateverTheirKind) {
    // The names to remove are the plain one and those with a full UUID after the dash, in either
    // letter case. A word, an empty suffix or a lowercase prefix does not match.
    velmar::testing::TemporaryFolder folder;
    for (const char* name : {"VelmarCloneIcon.icns", "VelmarCloneIcon-0123abcd-89ab-4def-8123-456789ABCDEF.icns",
                             "VelmarCloneIcon-blue.icns", "VelmarCloneIcon-.icns", "velmarcloneicon.icns", "AppIcon.icns"})
        writeTextFile(folder.path() / name, "icon");
    const auto folderByRule = folder.path() / "VelmarCloneIcon-FEDCBA98-7654-4321-8FED-CBA987654321.icns";
    // A file inside makes the folder non-empty, so removing it takes a recursive delete and not
    // just an unlink or rmdir.
    writeTextFile(folderByRule / "inside", "x");

    // A link named by the rule goes itself; what it leads to stays.
    writeTextFile(folder.path() / "kept.icns", "icon");
    fsys::create_symlink("kept.icns", folder.path() / "VelmarCloneIcon-00000000-0000-4000-8000-000000000000.icns");

    ASSERT_TRUE(removeCloneIconFiles(opened(folder.path()).get(), folder.path()));

    EXPECT_EQ(entriesOf(folder.path()),
              (std::vector<std::string>{"AppIcon.icns", "VelmarCloneIcon-.icns", "VelmarCloneIcon-blue.icns",
                                        "kept.icns", "velmarcloneicon.icns"}));
}

class CloneIconRenderTest : public ::testing::Test {
protected:
    velmar::testing::TemporaryFolder folder;
    // Initialized from folder, so it must stay declared after it.
    fsys::path destination = folder.path() / "VelmarCloneIcon.icns";
};

TEST_F(CloneIconRenderTest, ReplacesTheIconFileAndLeavesNoTemporaryFile) {
    writeTextFile(destination, "an earlier icon");
    auto icon = renderCloneIcon(velmar::testing::gradientImage(4000, 3000));
    ASSERT_TRUE(icon);
    ASSERT_TRUE(writeCloneIcon(*icon, opened(folder.path()).get(), "VelmarCloneIcon.icns", folder.path()));

    auto entries = image::readIcns(*fs::readFile(destination));
    ASSERT_TRUE(entries);
    // Widths are collected in the order of the container, so the comparison proves the order as
    // well as the set: six images, none repeated.
    std::vector<int> sizes;
    for (const auto& entry : *entries) sizes.push_back(image::decodeImage(entry.data)->width);
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 128, 256, 512, 1024}));
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"VelmarCloneIcon.icns"});
}

TEST_F(CloneIconRenderTest, AFolderThatRefusesTheFileKeepsTheOldIconAndNoTemporaryFile) {
    writeTextFile(destination, "an earlier icon");
    // Being a local, this is released before the fixture destroys its temporary folder, which
    // could not be deleted while still frozen.
    ImmutableWhileAlive frozen(folder.path());

    auto icon = renderCloneIcon(velmar::testing::gradientImage(1, 1));
    ASSERT_TRUE(icon);
    auto written = writeCloneIcon(*icon, opened(folder.path()).get(), "VelmarCloneIcon.icns", folder.path());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (protocol::HelperFailure{protocol::HelperErrorCode::internalFailure,
                                                        "无法创建分身图标文件。", std::nullopt, std::nullopt}));
    EXPECT_EQ(velmar::testing::readTextFile(destination), "an earlier icon");
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"VelmarCloneIcon.icns"});
}

// A size that cannot be made names that size and leaves the old icon alone.
TEST_F(CloneIconRenderTest, ASizeThatCannotBeMadeIsNamedAndTheOldIconStays) {
    writeTextFile(destination, "an earlier icon");
    std::vector<int> asked;
    // Stands in for the slot renderer: it notes each size, fails at 128 and hands other sizes to
    // the real one.
    auto failingAt128 = [&](const image::RgbaImage& source, const image::IcnsImageSlot& slot) -> Expected<image::IcnsEntry> {
        asked.push_back(slot.size);
        if (slot.size == 128) return failure("out of memory");
        return image::renderIcnsSlot(source, slot);
    };

    auto rendered = renderCloneIcon(velmar::testing::gradientImage(64, 64), failingAt128);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error(), (protocol::HelperFailure{protocol::HelperErrorCode::internalFailure,
                                                         "无法生成分身图标尺寸。", "128×128", std::nullopt}));
    // Rendering stops at the first failure: 16 and 32 succeed, 128 fails, and 256, 512 and 1024
    // are never asked for.
    EXPECT_EQ(asked, (std::vector<int>{16, 32, 128}));
    EXPECT_EQ(velmar::testing::readTextFile(destination), "an earlier icon");
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"VelmarCloneIcon.icns"});
}

}  // namespace
}  // namespace velmar::helper
