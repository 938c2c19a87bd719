/*
 * Paints icon views into a transparent image and samples single pixels to see where the badge, its
 * outline, its symbol and the tile land, then sends mouse events to check what a drag reports. The
 * icon picture is one solid blue, so a red or white badge pixel stands out against it. Expected
 * places are either recomputed from the badge unit of 0.38 of the side or taken from
 * CloneBadgeView::frameOnIcon. The drag tests read no pixels: they compare the calls the handler
 * received.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QTest>

#include "app/kit/AppIconView.h"
#include "app/kit/CloneBadgeView.h"
#include "app/kit/Palette.h"

namespace velmar::app {
namespace {

// At this side the badge unit is 38 points, and the rendered image has one pixel for each point.
constexpr double iconSide = 100;
const QColor iconBlue(20, 60, 200);

// Works on a view that is not shown. The image is cleared first because its memory starts
// undefined, and passing DrawChildren without DrawWindowBackground keeps the widget's background
// out, so whatever the view leaves unpainted stays at alpha 0. The rounded corner check relies on
// that.
QImage rendered(AppIconView& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Larger than the views it is drawn in, but of one colour, so scaling it down leaves the samples
// unchanged.
QImage solidIcon(QColor colour) {
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

CloneBadge symbolBadge(std::string symbol, BadgeColor colour, CloneBadgePosition position, double scale) {
    CloneBadge badge;
    badge.content = CloneBadgeContent::symbol(std::move(symbol));
    badge.color = colour;
    badge.position = position;
    badge.scale = {scale};
    return badge;
}

// Each channel may differ by the tolerance on its own. The expected alpha is not looked at; the
// actual pixel must be almost opaque, so a half-covered edge or an unpainted spot fails whatever
// its colour.
bool near(QColor actual, QColor expected, int tolerance = 12) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance && actual.alpha() >= 250;
}

::testing::AssertionResult pixelIs(const QImage& image, QPointF at, QColor expected, int tolerance = 12) {
    // The pixel whose centre is nearest.
    const QPoint pixel(static_cast<int>(std::lround(at.x() - 0.5)), static_cast<int>(std::lround(at.y() - 0.5)));
    // Pixel n has its centre at n + 0.5, hence the half taken off above: x 80.5 becomes pixel 80,
    // and y 93.16 becomes lround(92.66), pixel 93.
    const QColor actual = image.pixelColor(pixel);
    if (near(actual, expected, tolerance)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << pixel.x() << ", " << pixel.y() << ") is " << actual.red()
                                         << "," << actual.green() << "," << actual.blue() << "," << actual.alpha()
                                         << ", expected " << expected.red() << "," << expected.green() << ","
                                         << expected.blue();
}

struct BadgePlacement {
    // Ends up in the test's name, so it must be unique within the suite and hold just letters,
    // digits and underscores.
    const char* name;
    CloneBadgePosition position;
    double scale;
};

class BadgePlacementTests : public ::testing::TestWithParam<BadgePlacement> {};

// The badge's centre lies 0.1 badge units left of the right edge and 0.18 above the bottom,
// moved by the position in units of 0.38 of the icon; its diameter is the scale times that unit.
TEST_P(BadgePlacementTests, RedSquareBadgeSitsWhereItsPositionAndScaleSay) {
    const BadgePlacement& given = GetParam();
    const double unit = 0.38 * iconSide;
    const double radius = given.scale * unit / 2;
    // For "upperLeft" the unit is 38 and the position (-2.0, -1.8), so the centre is (100 - 3.8 -
    // 76, 100 - 6.84 - 68.4) = (20.2, 24.76), with a radius of 0.7 * 38 / 2 = 13.3.
    const QPointF centre(iconSide - 0.1 * unit + given.position.horizontal * unit,
                         iconSide - 0.18 * unit + given.position.vertical * unit);

    AppIconView view({"app.fill", WorkspaceAccent::mint, solidIcon(iconBlue), iconSide,
                      symbolBadge("star.fill", {1, 0, 0}, given.position, given.scale)});
    const QImage image = rendered(view);

    // Left of the symbol inside the capsule: the badge colour; on its rim: the white outline;
    // just outside: the icon. The same above the centre.
    EXPECT_TRUE(pixelIs(image, centre - QPointF(0.75 * radius, 0), QColor(255, 0, 0)));
    EXPECT_TRUE(pixelIs(image, centre - QPointF(0, 0.75 * radius), QColor(255, 0, 0)));
    // A pixel on the rim can blend white with the red inside or the blue outside, so 40 is allowed
    // per channel; plain red or blue is still far off.
    EXPECT_TRUE(pixelIs(image, centre - QPointF(radius, 0), QColor(255, 255, 255), 40));
    // The samples go left and up because a badge near the bottom right corner can reach past the
    // icon on the other two sides.
    EXPECT_TRUE(pixelIs(image, centre - QPointF(radius + 3, 0), iconBlue));
    EXPECT_TRUE(pixelIs(image, centre - QPointF(0, radius + 3), iconBlue));
    // The symbol at the centre: white on a dark badge.
    EXPECT_TRUE(pixelIs(image, centre, QColor(255, 255, 255), 40));
}

INSTANTIATE_TEST_SUITE_P(
    PositionsAndScales, BadgePlacementTests,
    ::testing::Values(BadgePlacement{"standard", CloneBadgePosition::standard(), 1.0},
                      BadgePlacement{"standardSmallest", CloneBadgePosition::standard(), 0.7},
                      BadgePlacement{"standardLargest", CloneBadgePosition::standard(), 1.4},
                      BadgePlacement{"upperLeft", {-2.0, -1.8}, 0.7},
                      BadgePlacement{"middleLeft", {-1.6, -1.0}, 1.2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppIconViewTests, BadgeAtTheCornerReachesPastTheEdges) {
    // Position (0, 0) and scale 1 on a 100-point icon: a 38-point badge whose top left is
    // at (77.2, 74.16).
    const CloneBadge badge = symbolBadge("star.fill", {1, 0, 0}, {0, 0}, 1.0);
    // The centre is (96.2, 93.16) and half the badge is 19, which gives the top left below. The
    // right edge is then at 115.2, beyond the 100-point icon, and the frame is not cut to it.
    const QRectF frame = CloneBadgeView::frameOnIcon(badge, iconSide);
    EXPECT_NEAR(frame.left(), 77.2, 1e-9);
    EXPECT_NEAR(frame.top(), 74.16, 1e-9);
    EXPECT_NEAR(frame.width(), 38, 1e-9);

    AppIconView view({"app.fill", WorkspaceAccent::mint, solidIcon(iconBlue), iconSide, badge});
    const QImage image = rendered(view);
    // At the height of the centre the badge's left edge is x 77.2: 80.5 lies 3.3 points inside it
    // and 74 lies 3.2 points outside.
    EXPECT_TRUE(pixelIs(image, {80.5, 93.16}, QColor(255, 0, 0)));
    EXPECT_TRUE(pixelIs(image, {74, 93.16}, iconBlue));
}

TEST(AppIconViewTests, ContentIsDarkOnLightBadgesAndWhiteOnDarkOnes) {
    const auto contentAtCentre = [](BadgeColor colour) {
        // Position (-1, -1) puts the centre at (58.2, 55.16), well inside the icon, and this
        // symbol covers it, so the pixel there is the content's colour.
        const CloneBadge badge = symbolBadge("app.fill", colour, {-1.0, -1.0}, 1.0);
        AppIconView view({"app.fill", WorkspaceAccent::mint, solidIcon(iconBlue), iconSide, badge});
        return rendered(view).pixelColor(CloneBadgeView::frameOnIcon(badge, iconSide).center().toPoint());
    };
    // Black at 0.76 over white.
    EXPECT_TRUE(near(contentAtCentre({1, 1, 1}), QColor(61, 61, 61)));
    // The default badge colour has to count as dark for this to hold.
    EXPECT_TRUE(near(contentAtCentre(BadgeColor::defaultColor()), QColor(255, 255, 255)));
}

TEST(AppIconViewTests, WithoutImageAnAccentTileWithItsWhiteSymbol) {
    AppIconView tile({"app.fill", WorkspaceAccent::mint, std::nullopt, iconSide, std::nullopt});
    const QImage image = rendered(tile);
    const QColor mint = accentColor(WorkspaceAccent::mint);
    // Bottom right is the full accent colour, the centre the white symbol, the rounded
    // corner empty.
    EXPECT_TRUE(pixelIs(image, {90, 90}, mint, 16));
    EXPECT_TRUE(pixelIs(image, {50, 50}, Qt::white));
    // Alpha is read directly, since the colour comparison rejects transparent pixels.
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(tile.size(), QSize(100, 100));

    // A given picture replaces both the tile and its symbol: the centre, white above, is now the
    // picture's blue.
    AppIconView withImage({"app.fill", WorkspaceAccent::mint, solidIcon(iconBlue), iconSide, std::nullopt});
    const QImage drawn = rendered(withImage);
    EXPECT_TRUE(pixelIs(drawn, {50, 50}, iconBlue));
    EXPECT_TRUE(pixelIs(drawn, {90, 90}, iconBlue));
}

TEST(CloneBadgeViewTests, SymbolFactorsByName) {
    EXPECT_DOUBLE_EQ(badgeSymbolFactor("gamecontroller.fill"), 1.12);
    EXPECT_DOUBLE_EQ(badgeSymbolFactor("briefcase.fill"), 1.0);
    EXPECT_DOUBLE_EQ(badgeSymbolFactor("person.2.fill"), 1.1);
    // An unknown name gives the neutral factor 1.0 and is no error.
    EXPECT_DOUBLE_EQ(badgeSymbolFactor("no.such.symbol"), 1.0);
}

TEST(CloneBadgeViewTests, TextBadgeShowsItsTextInTheContentColour) {
    // The helper makes a symbol badge; the next line swaps its content for text and leaves colour,
    // position and scale as they are.
    CloneBadge badge = symbolBadge("", {0.055, 0.075, 0.13}, {-1.0, -1.0}, 1.4);
    badge.content = CloneBadgeContent::text("Work");
    AppIconView view({"app.fill", WorkspaceAccent::mint, solidIcon(iconBlue), 200, badge});
    const QImage image = rendered(view);
    const QRect frame = CloneBadgeView::frameOnIcon(badge, 200).toAlignedRect().adjusted(3, 3, -3, -3);
    int white = 0;
    // QRect's bottom and right name the last pixel inside the rectangle, so both loops include
    // them.
    for (int y = frame.top(); y <= frame.bottom(); ++y)
        for (int x = frame.left(); x <= frame.right(); ++x)
            if (near(image.pixelColor(x, y), Qt::white, 30)) ++white;
    EXPECT_GT(white, 40);
}

// The handler's calls in the order they came: the translation, and whether the drag had ended.
struct DragRecord {
    std::vector<std::pair<QSizeF, bool>> calls;
};

TEST(AppIconViewTests, DragAnywhereOnTheSquareReportsTranslationsThenTheEnd) {
    AppIconView view({"app.fill", WorkspaceAccent::mint, std::nullopt, iconSide,
                      symbolBadge("star.fill", {1, 0, 0}, CloneBadgePosition::standard(), 1.0)});
    DragRecord record;
    // Setting a handler also gives the view its object name, and the second argument becomes the
    // accessible name.
    view.setBadgeDragHandler([&](QSizeF translation, bool ended) { record.calls.emplace_back(translation, ended); },
                             QStringLiteral("Badge position"));
    EXPECT_EQ(view.objectName(), QStringLiteral("wizard.badgeDragHandle"));
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Badge position"));

    // Starts on the tile far from the badge.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&view, QPoint(10, 10));  // no movement yet: no report
    QTest::mouseMove(&view, QPoint(14, 13));
    QTest::mouseMove(&view, QPoint(20, 5));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(22, 5));

    // Translations count from the press at (10, 10), not from the previous move: (20, 5) gives
    // (10, -5), and the release at (22, 5) gives (12, -5) with the end flag. A caller must
    // therefore not add them up.
    const std::vector<std::pair<QSizeF, bool>> expected{
        {QSizeF(4, 3), false}, {QSizeF(10, -5), false}, {QSizeF(12, -5), true}};
    EXPECT_EQ(record.calls, expected);

    // Without a handler nothing is reported and the identifiers are gone.
    view.setBadgeDragHandler(nullptr);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&view, QPoint(30, 30));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(30, 30));
    // Still the three calls of the first drag, although the pointer moved 20 points each way.
    EXPECT_EQ(record.calls.size(), 3u);
    EXPECT_TRUE(view.objectName().isEmpty());
}

TEST(AppIconViewTests, PressWithoutMovementIsNoDrag) {
    AppIconView view({"app.fill", WorkspaceAccent::mint, std::nullopt, iconSide, std::nullopt});
    int calls = 0;
    view.setBadgeDragHandler([&](QSizeF, bool) { ++calls; });
    // Press and release at one point: not even the end is reported, so a handler never sees an end
    // without a drag.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace velmar::app
