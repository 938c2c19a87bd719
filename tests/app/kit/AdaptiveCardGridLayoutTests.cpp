/*
 * Gives cards of fixed heights to the grid layout and checks what it derives from a width: how
 * many columns fit, how wide a card becomes and where each row starts. A test either asks the
 * layout for metrics, frames and hints, or calls setGeometry and reads the positions back from the
 * cards. No window is shown, so geometry is applied by hand before it is read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <QWidget>

#include "app/kit/AdaptiveCardGridLayout.h"

namespace velmar::app {
namespace {

// With these two values n columns need 300n + 16(n - 1) points: 616 for two, 932 for three, 1248
// for four.
constexpr double minimumCardWidth = 300;
constexpr double gap = 16;

// A grid of cards of fixed heights in a container widget.
struct Grid {
    // Declared before the layout, whose initialiser takes its address. As parent of the cards it
    // also deletes them; the vector just points at them.
    QWidget container;
    AdaptiveCardGridLayout* layout = new AdaptiveCardGridLayout(minimumCardWidth, gap, &container);
    std::vector<QWidget*> cards;

    explicit Grid(const std::vector<int>& heights) {
        for (int height : heights) {
            auto* card = new QWidget(&container);
            card->setFixedHeight(height);
            layout->addWidget(card);
            cards.push_back(card);
        }
    }
};

struct WidthCase {
    double width;
    int columns;
    double itemWidth;
};

class CardGridWidthTests : public ::testing::TestWithParam<WidthCase> {};

// One card is enough, as the column count follows from the width: 932 gives three even with two of
// them empty.
TEST_P(CardGridWidthTests, ColumnsAndCardWidthForTheOfferedWidth) {
    const WidthCase& given = GetParam();
    Grid grid({100});
    const auto metrics = grid.layout->metrics(given.width);
    EXPECT_EQ(metrics.columnCount, given.columns);
    EXPECT_DOUBLE_EQ(metrics.itemWidth, given.itemWidth);
}

// A card's width is an equal share of what the gaps leave: 931 gives (931 - 16) / 2 = 457.5, and
// 1280 gives (1280 - 3 * 16) / 4 = 308.
INSTANTIATE_TEST_SUITE_P(Widths, CardGridWidthTests,
                         ::testing::Values(WidthCase{932, 3, 300},        // exactly three minimum cards
                                           WidthCase{931, 2, 457.5},      // one point short of three
                                           WidthCase{1280, 4, 308},       //
                                           WidthCase{615, 1, 615},        // one short of two
                                           WidthCase{616, 2, 300},        //
                                           WidthCase{100, 1, 100},        // narrower than a card: not widened
                                           WidthCase{0, 1, 0},            //
                                           WidthCase{-40, 1, 0}));        // a negative width counts as none

TEST(CardGridTests, ColumnCountGuardsItsInputs) {
    EXPECT_EQ(AdaptiveCardGridLayout::columnCount(std::numeric_limits<double>::infinity(), 300, 16), 1);
    EXPECT_EQ(AdaptiveCardGridLayout::columnCount(std::nan(""), 300, 16), 1);
    // A minimum below one point counts as one; a negative spacing as none.
    EXPECT_EQ(AdaptiveCardGridLayout::columnCount(10, 0, 0), 10);
    EXPECT_EQ(AdaptiveCardGridLayout::columnCount(900, 300, -16), 3);
}

TEST(CardGridTests, SevenCardsInThreeColumnsFillRowsFromTheTopLeft) {
    Grid grid({120, 180, 150, 100, 90, 100, 60});
    grid.container.resize(932, 1000);
    grid.layout->setGeometry(QRect(0, 0, 932, 1000));

    const auto metrics = grid.layout->metrics(932);
    EXPECT_EQ(metrics.rowHeights, (std::vector<double>{180, 100, 60}));
    EXPECT_DOUBLE_EQ(metrics.totalHeight, 180 + 16 + 100 + 16 + 60);
    // Each row as tall as its tallest card; the next row starts that plus the gap lower.
    const std::vector<QRect> expected{
        {0, 0, 300, 120},   {316, 0, 300, 180},   {632, 0, 300, 150},
        {0, 196, 300, 100}, {316, 196, 300, 90}, {632, 196, 300, 100},
        {0, 312, 300, 60},
    };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(grid.cards[index]->geometry(), expected[index]);
    }
}

TEST(CardGridTests, HalfPointColumnsKeepTheGapBetweenCards) {
    Grid grid({50, 50, 50});
    const QList<QRectF> frames = grid.layout->cardFrames(QRectF(10, 20, 931, 400));
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0], QRectF(10, 20, 457.5, 50));
    EXPECT_EQ(frames[1], QRectF(483.5, 20, 457.5, 50));
    EXPECT_EQ(frames[2], QRectF(10, 86, 457.5, 50));

    grid.container.resize(941, 420);
    grid.layout->setGeometry(QRect(10, 20, 931, 400));
    const QRect first = grid.cards[0]->geometry();
    const QRect second = grid.cards[1]->geometry();
    // QRect holds whole points, so the half points must be rounded without changing the gap.
    // Rounding 483.5 and 457.5 both up would end the second card at 942, past the edge at 941.
    EXPECT_EQ(second.left() - (first.left() + first.width()), 16);
    EXPECT_LE(second.left() + second.width(), 10 + 931);
}

TEST(CardGridTests, HiddenCardLeavesNoGap) {
    Grid grid({120, 180, 150, 100});
    grid.container.resize(932, 400);
    // Hidden before the layout runs, the card is skipped as if absent: the third takes the column
    // at 316, and the row is 150 high, not 180.
    grid.cards[1]->hide();
    grid.layout->setGeometry(QRect(0, 0, 932, 400));
    EXPECT_EQ(grid.cards[2]->geometry(), QRect(316, 0, 300, 150));
    EXPECT_EQ(grid.cards[3]->geometry(), QRect(632, 0, 300, 100));
    EXPECT_EQ(grid.layout->heightForWidth(932), 150);
}

TEST(CardGridTests, SizeWithoutAnOfferedWidthIsOneMinimumColumn) {
    Grid grid({120, 80});
    // With no width to work from, the hint stacks the cards in one column; at 932 both fit side by
    // side and the taller one sets the height.
    EXPECT_EQ(grid.layout->sizeHint(), QSize(300, 120 + 16 + 80));
    EXPECT_EQ(grid.layout->heightForWidth(932), 120);

    Grid empty({});
    EXPECT_EQ(empty.layout->sizeHint(), QSize(300, 0));
    EXPECT_EQ(empty.layout->heightForWidth(700), 0);
    EXPECT_TRUE(empty.layout->cardFrames(QRectF(0, 0, 700, 100)).isEmpty());
}

TEST(CardGridTests, ContainerTakesTheGridHeightForItsWidth) {
    Grid grid({120, 180, 150, 100});
    grid.container.resize(700, 10);
    // Two columns at 700: rows of 180 and 150.
    EXPECT_EQ(grid.container.heightForWidth(700), 180 + 16 + 150);
}

}  // namespace
}  // namespace velmar::app
