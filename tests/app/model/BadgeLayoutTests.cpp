#include <gtest/gtest.h>

#include <QColor>

#include "app/model/BadgeLayout.h"

namespace velmar::app {
namespace {

CloneBadge textBadge(std::string text) {
    CloneBadge badge = CloneBadge::standard();
    badge.content = CloneBadgeContent::text(std::move(text));
    return badge;
}

TEST(BadgeLayout, SymbolBadgeIsSquareAndNeverNegative) {
    CloneBadge symbol = CloneBadge::standard();
    symbol.content = CloneBadgeContent::symbol("star.fill");
    EXPECT_EQ(badgeLayoutSize(symbol, 24), (BadgeLayoutSize{24, 24}));
    EXPECT_EQ(badgeLayoutSize(symbol, -5), (BadgeLayoutSize{0, 0}));
    EXPECT_EQ(badgeLayoutSize(textBadge("工作"), -5), (BadgeLayoutSize{0, 0}));
}

TEST(BadgeLayout, FontSizeDependsOnTheCharacterCount) {
    EXPECT_DOUBLE_EQ(badgeFontSize(2, 10), 8);  // 0.52 × 10 is below the floor of 8
    EXPECT_DOUBLE_EQ(badgeFontSize(2, 100), 52);
    EXPECT_DOUBLE_EQ(badgeFontSize(3, 100), 42);
    // The family emoji and a letter are two characters, so the larger font.
    EXPECT_DOUBLE_EQ(badgeFontSize(2, 50), 26);
}

TEST(BadgeLayout, TextWidthStaysBetweenTheHeightAndItsLimit) {
    EXPECT_EQ(badgeLayoutSize(textBadge("i"), 40), (BadgeLayoutSize{40, 40}));
    EXPECT_EQ(badgeLayoutSize(textBadge(std::string(60, 'W')), 40), (BadgeLayoutSize{2.8 * 40, 40}));
    auto medium = badgeLayoutSize(textBadge("Work"), 40);
    EXPECT_GT(medium.width, 40);
    EXPECT_LT(medium.width, 2.8 * 40);
    EXPECT_EQ(medium.width, std::ceil(medium.width));
}

TEST(BadgeLayout, ChineseTextIsMeasured) {
    // Two ideographs at 0.52 of the height are wider than the height once padded.
    auto size = badgeLayoutSize(textBadge("工作"), 100);
    EXPECT_GT(size.width, 100);
    EXPECT_LE(size.width, 280);
}

TEST(BadgeColorFromPicker, ClampsComponentsOutsideTheRange) {
    EXPECT_EQ(badgeColor(QColor::fromRgbF(1.2f, -0.1f, 0.5f)), (BadgeColor{1, 0, 0.5}));
    QColor hsv = QColor::fromHsvF(0, 1, 1);  // pure red in another colour model
    EXPECT_EQ(badgeColor(hsv), (BadgeColor{1, 0, 0}));
}

}  // namespace
}  // namespace velmar::app
