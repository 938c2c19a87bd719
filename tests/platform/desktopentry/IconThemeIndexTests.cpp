/*
 * Checks icon theme index parsing on an in-memory text, then checks size matching and distance on
 * directories built by hand, so a parser fault cannot disturb the size cases.
 */
#include <gtest/gtest.h>

#include "platform/desktopentry/IconThemeIndex.h"

namespace velmar::desktop {
namespace {

using Type = IconThemeDirectory::Type;

TEST(IconThemeIndexFile, ReadsTheInheritedThemesAndTheFoldersWithTheirSizes) {
    // Seven folders are listed but three survive: nogroup/apps has no group of its own, /abs is
    // absolute, ../x climbs out and bad/size has a negative size. The stray last line must not
    // fail the parse.
    auto index = IconThemeIndex::parse(
        "# a theme\n[Icon Theme]\nName=Fixture\nInherits=Adwaita, hicolor,../up,a/b,\n"
        "Directories=48x48/apps,scalable/apps,32x32@2/legacy,nogroup/apps,/abs,../x,bad/size\n"
        "[48x48/apps]\nSize=48\nContext=Applications\nType=Fixed\n"
        "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n"
        "[32x32@2/legacy]\nSize=32\nScale=2\nThreshold=4\n"
        "[/abs]\nSize=16\n[../x]\nSize=16\n[bad/size]\nSize=-4\nnot a key line\n");
    ASSERT_TRUE(index) << index.error().message;
    // The names holding a slash and the empty one after the last comma are dropped, and the space
    // before hicolor is trimmed.
    EXPECT_EQ(index->inherits, (std::vector<std::string>{"Adwaita", "hicolor"}));
    // Asserted, not expected, because the lines below index up to element 2.
    ASSERT_EQ(index->directories.size(), 3u);
    EXPECT_EQ(index->directories[0].path, "48x48/apps");
    EXPECT_EQ(index->directories[0].type, Type::fixed);
    EXPECT_EQ(index->directories[1].type, Type::scalable);
    EXPECT_EQ(index->directories[1].minSize, 8);
    // Its group gives no Type, so threshold is the default.
    EXPECT_EQ(index->directories[2].type, Type::threshold);
    EXPECT_EQ(index->directories[2].scale, 2);
    EXPECT_FALSE(IconThemeIndex::parse("[Other]\nInherits=x\n"));
}

TEST(IconThemeIndexFile, FoldersMatchAndMeasureSizesAsTheIconThemeSpecificationSays) {
    struct Case {
        IconThemeDirectory directory;
        int wanted;
        bool matches;
        // Measured from the nearest edge of the accepted range: threshold 22 with 2 spans 20 to
        // 24, so 32 is 8 away and 16 is 4 away.
        int distance;
    } cases[] = {
        {{"48x48/apps", 48, 1, 48, 48, 2, Type::fixed}, 48, true, 0},
        {{"48x48/apps", 48, 1, 48, 48, 2, Type::fixed}, 256, false, 208},
        {{"scalable/apps", 128, 1, 1, 256, 2, Type::scalable}, 256, true, 0},
        {{"scalable/apps", 128, 1, 1, 256, 2, Type::scalable}, 512, false, 256},
        {{"22x22/apps", 22, 1, 22, 22, 2, Type::threshold}, 24, true, 0},
        {{"22x22/apps", 22, 1, 22, 22, 2, Type::threshold}, 32, false, 8},
        {{"22x22/apps", 22, 1, 22, 22, 2, Type::threshold}, 16, false, 4},
        // Another scale never matches; its distance counts in pixels.
        {{"128x128@2/apps", 128, 2, 128, 128, 2, Type::fixed}, 256, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.directory.matchesSize(c.wanted, 1), c.matches) << c.directory.path << " for " << c.wanted;
        EXPECT_EQ(c.directory.sizeDistance(c.wanted, 1), c.distance) << c.directory.path << " for " << c.wanted;
    }
}

}  // namespace
}  // namespace velmar::desktop
