// A website clone's icon choice made into the bytes it keeps.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/store/WebsiteCloneIconResolution.h"

namespace velmar::app::testing {
namespace {

// Writes the picture as PNG into memory, so that the cases hand in bytes that an image reader
// really accepts. The buffer has to be open for writing before the image can be saved into it.
Bytes encoded(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

Bytes picture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    return encoded(image);
}

// Bytes that no image reader accepts leave the image null, which is how the tests tell a picture
// from other data.
QImage decoded(const Bytes& data) {
    QImage image;
    image.loadFromData(data.data(), static_cast<int>(data.size()));
    return image;
}

CloneBadge textBadge(std::string text) {
    auto badge = CloneBadge::standard();
    badge.content = CloneBadgeContent::text(std::move(text));
    return badge;
}

// One row of the table. A refused row stops at `resolves`, since the test returns before it looks
// at the last two flags.
struct IconCase {
    const char* name;
    WebsiteCloneIconCustomization customization;
    bool resolves;
    bool hasIcon = false;
    bool keepsSourceIcon = false;
};

class ResolveIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(ResolveIconTest, ResolvesOrFailsWithInvalidIcon) {
    const auto& test = GetParam();
    auto resolved = resolveWebsiteCloneIcon(test.customization);
    if (!test.resolves) {
        ASSERT_FALSE(resolved.hasValue());
        EXPECT_EQ(resolved.error(), WebsiteCloneError::invalidIcon);
        return;
    }
    ASSERT_TRUE(resolved.hasValue());
    EXPECT_EQ(resolved->iconData.has_value(), test.hasIcon);
    EXPECT_EQ(resolved->customization.sourceIconData.has_value(), test.keepsSourceIcon);
    // The chosen mode comes back unchanged even when the source icon was dropped on the way.
    EXPECT_EQ(resolved->customization.mode, test.customization.mode);
    if (resolved->iconData) {
        EXPECT_FALSE(decoded(*resolved->iconData).isNull());
    }
}

// A real 8 by 8 PNG followed by zeros up to 600,000 bytes. The picture still stands at the front,
// so the row is about size and not about a missing image.
Bytes oversizedIcon() {
    auto bytes = picture(8, 8);
    bytes.resize(600'000, 0);
    return bytes;
}

// A source icon that is too large or no picture is dropped and the choice still resolves, whereas
// an unreadable custom picture fails even in source mode, where it would not be shown. Badge mode
// needs a badge whose text is more than blanks, but a symbol name that nothing knows is accepted.
INSTANTIATE_TEST_SUITE_P(
    Modes, ResolveIconTest,
    ::testing::Values(
        IconCase{"sourceWithoutIcon", {std::nullopt, CloneIconMode::source}, true, false, false},
        IconCase{"sourceWithIcon", {picture(32, 32), CloneIconMode::source}, true, true, true},
        IconCase{"sourceTooLargeDropped", {oversizedIcon(), CloneIconMode::source}, true, false, false},
        IconCase{"sourceNoImageDropped", {bytesOf("<html>"), CloneIconMode::source}, true, false, false},
        IconCase{"badgeOverFallbackTile", {std::nullopt, CloneIconMode::badge, textBadge("W")}, true, true, false},
        IconCase{"badgeWithoutBadge", {picture(32, 32), CloneIconMode::badge}, false},
        IconCase{"badgeBlankText", {picture(32, 32), CloneIconMode::badge, textBadge("  \n")}, false},
        IconCase{"badgeAnySymbol",
                 {picture(32, 32), CloneIconMode::badge,
                  CloneBadge{CloneBadgeContent::symbol("no.such.symbol"), {}, CloneBadgePosition::standard(), {}}},
                 true, true, true},
        IconCase{"customWithoutPicture", {std::nullopt, CloneIconMode::custom}, false},
        IconCase{"customUnreadable", {std::nullopt, CloneIconMode::custom, std::nullopt, bytesOf("x")}, false},
        IconCase{"unreadableCustomFailsEveryMode",
                 {picture(32, 32), CloneIconMode::source, std::nullopt, bytesOf("x")}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The 1200 by 800 picture comes out as 256 by 256, and the very same bytes are both the icon to
// show and the custom picture to keep, so the large original is not stored.
TEST(ResolveIconTest, CustomPictureBecomesA256SquareKeptAndShown) {
    WebsiteCloneIconCustomization customization{std::nullopt, CloneIconMode::custom, std::nullopt, picture(1200, 800)};
    auto resolved = resolveWebsiteCloneIcon(customization);
    ASSERT_TRUE(resolved.hasValue());
    ASSERT_TRUE(resolved->iconData.has_value());
    EXPECT_EQ(decoded(*resolved->iconData).size(), QSize(256, 256));
    EXPECT_EQ(resolved->customization.customIconPNGData, resolved->iconData);
}

TEST(ResolveIconTest, ABadgeIsDrawnAt256Pixels) {
    // No source icon is given, so what lies under the badge here is the fallback tile.
    auto resolved = resolveWebsiteCloneIcon({std::nullopt, CloneIconMode::badge, textBadge("W")});
    ASSERT_TRUE(resolved.hasValue());
    auto image = decoded(*resolved->iconData);
    EXPECT_EQ(image.size(), QSize(256, 256));
    // The tile is drawn under the badge: its middle is not transparent.
    EXPECT_GT(qAlpha(image.pixel(128, 200)), 0);
}

}  // namespace
}  // namespace velmar::app::testing
