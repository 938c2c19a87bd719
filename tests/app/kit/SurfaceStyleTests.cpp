/*
 * Checks the look of pills, buttons and cards by size hints, by the values of a button's look, and
 * by the pixels of widgets drawn into images. A pill is rendered off screen, while tests that need
 * a layout or a shadow show a window, process events so that the layout and painting happen, and
 * then grab it. Sample points are computed from the geometry each test sets, so moving a widget
 * means moving its points; image and widget coordinates agree only at a device pixel ratio of 1.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/kit/ButtonStyles.h"
#include "app/kit/CardSurface.h"
#include "app/kit/Palette.h"
#include "app/kit/StatusPill.h"
#include "app/kit/SymbolIcons.h"

namespace velmar::app {
namespace {

// Paints without the window background, so whatever the widget leaves unpainted stays transparent.
// The image takes the widget's current size, so the widget must have its final size before the
// call.
QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Counts nearly opaque pixels whose red, green and blue each lie within the tolerance. The alpha
// limit leaves out soft edges, whose colour is mixed with what lies behind them.
int pixelsNear(const QImage& image, QColor colour, int tolerance = 24) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 240 && std::abs(pixel.red() - colour.red()) <= tolerance &&
                std::abs(pixel.green() - colour.green()) <= tolerance &&
                std::abs(pixel.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

TEST(StatusPillTests, DotOrSymbolBeforeTheTitleInTheColour) {
    const QColor green = Palette::success();
    StatusPill dot(QStringLiteral("Installed"), green);
    StatusPill symbol(QStringLiteral("Installed"), green, "checkmark");
    EXPECT_EQ(dot.height(), 24);
    // The symbol is 3 points wider than the dot.
    EXPECT_EQ(symbol.width() - dot.width(), 3);

    // The dot: a solid 6-point circle at 9 points from the left, centred vertically.
    const QImage dotImage = rendered(dot);
    // The dot spans 9 to 15 across and is centred in a height of 24, so (12, 12) is its middle,
    // clear of the soft rim.
    EXPECT_EQ(dotImage.pixelColor(12, 12).rgb(), green.rgb());
    const QImage symbolImage = rendered(symbol);
    EXPECT_NE(symbolImage.pixelColor(12, 12).rgb(), green.rgb());
    // The pixel test above would also pass for an empty pill; this shows that something is drawn
    // in the colour.
    EXPECT_GT(pixelsNear(symbolImage, green), 5);
}

TEST(StatusPillTests, LongTitleGrowsThePillInsteadOfBeingCut) {
    StatusPill shortPill(QStringLiteral("Ready"), Palette::warning());
    StatusPill longPill(QStringLiteral("The helper needs to be updated before clones can be made"), Palette::warning());
    EXPECT_GT(longPill.width(), shortPill.width() + 200);
    EXPECT_EQ(longPill.minimumSizeHint(), longPill.sizeHint());

    // The size is compared straight after the call, with no layout or event in between, so
    // setStatus itself must resize the pill, and shrink it as well as grow it.
    longPill.setStatus(QStringLiteral("Ready"), Palette::warning());
    EXPECT_EQ(longPill.size(), shortPill.size());
}

// Sizes expected of one role; the padding is that of one side and counts twice in the width.
struct RoleCase {
    ButtonRole role;
    int height;
    int padding;
    bool shadow;
};

class ButtonRoleTests : public ::testing::TestWithParam<RoleCase> {};

TEST_P(ButtonRoleTests, SizedByLabelAndPaddingAtTheRoleHeight) {
    const RoleCase& given = GetParam();
    QPushButton button(QStringLiteral("Create Clone"));
    applyButtonRole(button, given.role);
    const int label = button.fontMetrics().horizontalAdvance(button.text());
    EXPECT_EQ(button.sizeHint().height(), given.height);
    // A label 80 wide in the primary role gives 80 + 2 * 16 = 112; the 2 allows for rounding of
    // the text width.
    EXPECT_NEAR(button.sizeHint().width(), label + 2 * given.padding, 2);
    EXPECT_EQ(button.graphicsEffect() != nullptr, given.shadow);
}

INSTANTIATE_TEST_SUITE_P(Roles, ButtonRoleTests,
                         ::testing::Values(RoleCase{ButtonRole::primary, 38, 16, true},
                                           RoleCase{ButtonRole::quiet, 36, 14, false},
                                           RoleCase{ButtonRole::destructive, 38, 16, true}));

TEST(ButtonRoleTests, PressedPrimaryShrinksWithACloserFainterShadow) {
    const QPalette palette;
    const ButtonLook up = buttonLook(ButtonRole::primary, false, palette);
    const ButtonLook down = buttonLook(ButtonRole::primary, true, palette);
    EXPECT_DOUBLE_EQ(down.scale, 0.98);
    EXPECT_DOUBLE_EQ(up.scale, 1.0);
    EXPECT_LT(down.shadowColour.alphaF(), up.shadowColour.alphaF());
    EXPECT_LT(down.shadowRadius, up.shadowRadius);
    EXPECT_LT(down.shadowOffset.y(), up.shadowOffset.y());

    // The button's shadow follows the press and the release.
    QPushButton button(QStringLiteral("Create"));
    applyButtonRole(button, ButtonRole::primary);
    // The button is never shown, so no layout sizes it; the simulated press lands at its centre.
    button.resize(button.sizeHint());
    // The same pointer is read before, during and after the press, so the button has to adjust
    // this effect and not install another: setting a new effect deletes the old one.
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(button.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    const QPointF released = shadow->offset();
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_LT(shadow->offset().y(), released.y());
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(shadow->offset(), released);
}

TEST(ButtonRoleTests, QuietButtonOnlyGetsMoreOpaqueWhenPressed) {
    const QPalette palette;
    const ButtonLook up = buttonLook(ButtonRole::quiet, false, palette);
    const ButtonLook down = buttonLook(ButtonRole::quiet, true, palette);
    EXPECT_DOUBLE_EQ(down.scale, 1.0);
    // A default-made colour is invalid, which is how a look says that it has no shadow.
    EXPECT_FALSE(down.shadowColour.isValid());
    EXPECT_NEAR(up.background.color().alphaF(), 0.48, 0.01);
    EXPECT_NEAR(down.background.color().alphaF(), 0.75, 0.01);
}

TEST(ButtonRoleTests, PrimaryButtonPaintsItsBrandGradient) {
    // Drawn inside a shown window, where its shadow effect takes part.
    QWidget window;
    window.resize(200, 80);
    auto* button = new QPushButton(QStringLiteral("Go"), &window);
    applyButtonRole(*button, ButtonRole::primary);
    // At the primary height of 38 the button covers x 20 to 140 and y 20 to 58. The two samples
    // below lie 12 across and 8 down from opposite corners, inside the rounding and away from the
    // centred label.
    button->setGeometry(20, 20, 120, button->sizeHint().height());
    window.show();
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    // Nearer the brand colour at the top left, nearer the deep one at the bottom right.
    const QColor start = image.pixelColor(32, 28);
    const QColor end = image.pixelColor(128, 50);
    EXPECT_GT(start.redF(), end.redF());
    EXPECT_NEAR(start.blueF(), 1.0, 0.03);
    EXPECT_NEAR(end.blueF(), 0.94, 0.03);
}

TEST(CardSurfaceTests, ContentInsetByThePaddingOnACardBackground) {
    auto* content = new QLabel(QStringLiteral("Inside"));
    std::unique_ptr<CardSurface> card(CardSurface::wrapping(content, 20));
    card->resize(300, 120);
    card->show();
    QApplication::processEvents();
    // 300 - 2 * 20 = 260 wide and 120 - 2 * 20 = 80 high, relative to the card. This holds only
    // once the layout has run, hence the events processed above.
    EXPECT_EQ(content->geometry(), QRect(20, 20, 260, 80));
    // Outside the rounded corner nothing is painted; inside, the card's colour.
    const QImage image = card->grab().toImage();
    // (150, 10) is in the top padding, above the label that starts at y 20, so only the card's own
    // background shows there.
    EXPECT_EQ(image.pixelColor(150, 10).rgb(), Palette::cardBackground(card->palette()).rgb());
}

TEST(CardSurfaceTests, FaintShadowFallsBelowTheCardOutsideItsRectangle) {
    QWidget window;
    // The shadow is judged by how it darkens what lies behind, so the window must paint a known
    // white.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    window.resize(360, 200);
    auto* card = new CardSurface(12, &window);
    card->setGeometry(30, 30, 300, 120);
    window.show();
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    // bottom() is the last row inside the card, 30 + 120 - 1 = 149, so this is row 153; the far
    // sample at 183 is still inside the window's 200 rows.
    const int below = card->geometry().bottom() + 4;
    // Just below the middle of the card the shadow darkens the window; above it, where the
    // shadow is offset away, and far below, the window stays white.
    EXPECT_LT(image.pixelColor(180, below).lightnessF(), 0.995);
    EXPECT_EQ(image.pixelColor(180, card->geometry().top() - 6).rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(image.pixelColor(180, below + 30).rgb(), QColor(Qt::white).rgb());
    // The same card painted again looks the same (its pictures are kept, not redrawn wrong).
    EXPECT_EQ(window.grab().toImage(), image);
}

// Kept symbol pictures are told apart by every input: a cache that ignored one would hand
// out a picture of another colour or size.
TEST(SymbolPictureTests, EachColourAndSizeGetsItsOwnPicture) {
    const QImage red = symbolPixmap("app.fill", 16, Qt::red).toImage();
    const QImage blue = symbolPixmap("app.fill", 16, Qt::blue).toImage();
    const QImage large = symbolPixmap("app.fill", 16, Qt::red, 2.0).toImage();
    ASSERT_FALSE(red.isNull());
    EXPECT_EQ(red.pixelColor(8, 8).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(blue.pixelColor(8, 8).rgb(), QColor(Qt::blue).rgb());
    EXPECT_EQ(large.size(), QSize(32, 32));
    // Asked again after the blue and the large pictures, the first one must come back unchanged.
    EXPECT_EQ(symbolPixmap("app.fill", 16, Qt::red).toImage(), red);
}

}  // namespace
}  // namespace velmar::app
