/*
 * Checks colours and symbol pictures against expected numbers and rendered pixels. The colour
 * tests pass a small palette to the functions under test and compare channels as fractions of one;
 * the tolerance of 0.003 is under one 8-bit step (1/255, about 0.0039), so it only absorbs
 * rounding. The symbol tests draw by name and read the image back, or expect a null picture.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QPalette>

#include "app/model/CloneBadge.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"

namespace velmar::app {
namespace {

// Sets both roles in all colour groups, so the result does not depend on whether a widget is
// active or disabled.
QPalette paletteWith(QColor window, QColor text) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

TEST(PaletteTests, ControlFillFollowsTheAppearanceOfThePaletteItIsDrawnIn) {
    const QPalette dark = paletteWith(QColor(30, 30, 30), Qt::white);
    const QPalette light = paletteWith(QColor(236, 236, 236), Qt::black);
    EXPECT_EQ(appearanceOf(dark), Appearance::dark);
    EXPECT_EQ(appearanceOf(light), Appearance::light);
    EXPECT_NEAR(Palette::controlFill(dark).redF(), 0.2, 0.003);
    EXPECT_NEAR(Palette::controlFill(light).redF(), 0.96, 0.003);
    EXPECT_EQ(Palette::controlFill(dark).alphaF(), 1.0);
}

TEST(PaletteTests, HairlineIsTheTextColourNearlyTransparent) {
    const QColor line = Palette::hairline(paletteWith(Qt::white, QColor(10, 20, 30)));
    // rgb() reports full opacity whatever the alpha, so the colour and its transparency are
    // checked apart.
    EXPECT_EQ(line.rgb(), QColor(10, 20, 30).rgb());
    EXPECT_NEAR(line.alphaF(), 0.08, 0.003);
}

TEST(PaletteTests, AmberAccentIsNotTheWarningColour) {
    const QColor amber = accentColor(WorkspaceAccent::amber);
    EXPECT_NEAR(amber.greenF(), 0.66, 0.003);
    EXPECT_NEAR(Palette::warning().greenF(), 0.61, 0.003);
    EXPECT_NE(amber.rgb(), Palette::warning().rgb());
}

// Every symbol name the screens and badges use has a drawing in the bundled set.
TEST(SymbolIconTests, EveryUsedSymbolIsBundledAndDrawsInItsColour) {
    std::vector<std::string> names{
        "app.fill", "bubble.left.and.bubble.right.fill", "safari.fill", "network", "arrow.triangle.2.circlepath",
        "play.fill", "square.grid.2x2", "square.on.square", "a.circle", "gearshape", "arrow.clockwise",
        "chevron.right", "puzzlepiece.extension", "exclamationmark.triangle.fill", "checkmark.circle.fill",
        "checkmark", "arrow.left", "arrow.up", "arrow.down", "arrow.right", "minus.magnifyingglass",
        "plus.magnifyingglass"};
    // Badge names come from the wire names themselves, so one added there is tested without a
    // change here.
    for (auto name : protocol::WireNames<CloneBadgeSymbol>::names) names.emplace_back(name);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const QImage image = symbolPixmap(name, 24, Qt::red, 2.0).toImage();
        // 24 points at a pixel ratio of 2.0 make 48 pixels a side.
        ASSERT_EQ(image.size(), QSize(48, 48));
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Skips the background and the soft edges, where the colour is blended or
                // imprecise.
                if (pixel.alpha() < 200) continue;
                ++inked;
                EXPECT_EQ(pixel.red(), 255);
                EXPECT_EQ(pixel.green(), 0);
            }
        EXPECT_GT(inked, 40);
        EXPECT_FALSE(symbolIcon(name, Qt::black).pixmap(16, 16).isNull());
    }
}

TEST(SymbolIconTests, UnknownOrPathLikeNamesGiveNothing) {
    // A name is a key, not a path: one with a slash must not reach a file.
    for (const char* name : {"no.such.symbol", "", "../symbols/globe", "x/globe"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(symbolPixmap(name, 16, Qt::black).isNull());
        EXPECT_TRUE(symbolIcon(name, Qt::black).isNull());
    }
}

}  // namespace
}  // namespace velmar::app
