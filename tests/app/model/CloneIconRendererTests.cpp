/*
 * Checks icon drawing by decoding the PNG that comes out and looking at single pixels. Small
 * helpers paint striped or transparent pictures and encode them, so that a pixel's colour tells
 * which part of the source it came from. The tests go from preparing a user's picture, through the
 * badge's geometry and clamping, to the finished drawing and the modes of a draft. Drawing tests
 * take their probe points from the computed geometry, so geometry and drawing must agree.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include "app/model/CloneIconRenderer.h"

namespace velmar::app {
namespace {

using Processing = CloneCustomIconProcessingError;
using Rendering = CloneIconRenderingError;

// The transformation is stored as orientation metadata and the pixels are left as they are, which
// lets a test make a picture that has to be turned when read.
Bytes encoded(const QImage& image, const char* format = "png",
              QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return Bytes(data.begin(), data.end());
}

// Converting to one unpremultiplied format makes pixel colours comparable whatever format the
// decoder chose.
QImage decoded(const Bytes& png) {
    QImage image;
    image.loadFromData(png.data(), static_cast<int>(png.size()), "png");
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Columns of colours from left to right, each as wide as given.
QImage stripes(int height, std::initializer_list<std::pair<int, QColor>> columns) {
    // The widths are added up first because the image needs its full size before painting. The
    // columns then cover every pixel, which matters since a new QImage is uninitialised.
    int width = 0;
    for (const auto& column : columns) width += column.first;
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    int x = 0;
    for (const auto& [columnWidth, colour] : columns) {
        painter.fillRect(x, 0, columnWidth, height, colour);
        x += columnWidth;
    }
    return image;
}

QImage transparentIcon(int side = 512) {
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage holds arbitrary pixels, so it must be filled before it can count as
    // transparent.
    image.fill(Qt::transparent);
    return image;
}

CloneBadge symbolBadge(const char* name, BadgeColor colour, CloneBadgePosition position = CloneBadgePosition::standard(),
                       double scale = 1.0) {
    return {CloneBadgeContent::symbol(name), colour, position, {scale}};
}

TEST(CustomIcon, KeepsTheCentredSquareRoundingItsOffsetDown) {
    auto wide = CloneIconRenderer::processCustomIcon(
        encoded(stripes(600, {{200, Qt::red}, {600, Qt::green}, {200, Qt::blue}})), 512, 4096);
    // Of 1000 columns the centred 600 run from 200 to 800, which is exactly the green stripe.
    ASSERT_TRUE(wide);
    QImage icon = decoded(*wide);
    ASSERT_EQ(icon.size(), QSize(512, 512));
    // The points lie one pixel inside the edges, where a crop shifted sideways would show red or
    // blue first.
    for (QPoint at : {QPoint(1, 256), QPoint(510, 256), QPoint(256, 1), QPoint(256, 510)})
        EXPECT_EQ(icon.pixelColor(at), QColor(Qt::green)) << at.x() << "," << at.y();

    // 601 × 600: half of the one extra column rounds down to an offset of 0, so the red first
    // column is in and the blue last one is out.
    auto odd = CloneIconRenderer::processCustomIcon(
        encoded(stripes(600, {{1, Qt::red}, {599, Qt::green}, {1, Qt::blue}})), 512, 4096);
    ASSERT_TRUE(odd);
    icon = decoded(*odd);
    // An output pixel covers 600 / 512, about 1.17, source columns, so the red column is mixed
    // with some green and only a strong red can be expected.
    EXPECT_GT(icon.pixelColor(0, 256).red(), 128);
    EXPECT_EQ(icon.pixelColor(511, 256), QColor(Qt::green));
}

TEST(CustomIcon, DecodesNoLargerThanTheLimitAndIsAnRgbaPng) {
    // The limit of 100 is below the canvas of 256, so the reduced picture has to be enlarged again
    // and the result keeps the requested size.
    auto reduced = CloneIconRenderer::processCustomIcon(
        encoded(stripes(600, {{200, Qt::red}, {600, Qt::green}, {200, Qt::blue}})), 256, 100);
    ASSERT_TRUE(reduced);
    QImage icon = decoded(*reduced);
    EXPECT_EQ(icon.size(), QSize(256, 256));
    EXPECT_EQ(icon.pixelColor(128, 128), QColor(Qt::green));
    // IHDR: 8 bits per channel, colour type 6 (red, green, blue, alpha).
    ASSERT_GT(reduced->size(), 26u);
    // Eight bytes of signature, four of length, four of type and twice four for width and height
    // put the bit depth at byte 24 and the colour type at byte 25.
    EXPECT_EQ((*reduced)[24], 8);
    EXPECT_EQ((*reduced)[25], 6);
}

TEST(CustomIcon, TurnsThePictureUpright) {
    // Stored 200 × 100 with red on the left, marked as turned a quarter clockwise: upright it
    // is 100 × 200 with red on top.
    Bytes jpeg = encoded(stripes(100, {{100, Qt::red}, {100, Qt::green}}), "jpeg", QImageIOHandler::TransformationRotate90);
    // The centred square of the upright picture takes rows 50 to 150, with red above row 100 and
    // green below, so both colours appear in equal halves.
    auto upright = CloneIconRenderer::processCustomIcon(jpeg, 128, 4096);
    ASSERT_TRUE(upright);
    QImage icon = decoded(*upright);
    // JPEG is lossy, so the colours are compared with thresholds and not for equality.
    EXPECT_GT(icon.pixelColor(64, 4).red(), 200);
    EXPECT_GT(icon.pixelColor(64, 123).green(), 200);
    EXPECT_LT(icon.pixelColor(64, 123).red(), 60);
}

TEST(CustomIcon, RefusesWhatIsNoImage) {
    // Recognisable as PNG by its first bytes but without any image data, so recognising the format
    // is not enough.
    const Bytes pngSignatureOnly{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Bytes& data : {Bytes{}, bytesOf("not a picture"), pngSignatureOnly}) {
        auto processed = CloneIconRenderer::processCustomIcon(data, 512, 4096);
        ASSERT_FALSE(processed);
        EXPECT_EQ(processed.error(), Processing::invalidImage);
    }
    // The picture is valid here and the side is 0, so the error must name the bitmap and not the
    // image.
    auto noCanvas = CloneIconRenderer::processCustomIcon(encoded(stripes(10, {{10, Qt::red}})), 0, 4096);
    ASSERT_FALSE(noCanvas);
    EXPECT_EQ(noCanvas.error(), Processing::unableToCreateBitmap);
}

long peakResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The highest value reached so far, in kilobytes on Linux. It never falls, so the difference
    // of two readings is the growth of the peak.
    return usage.ru_maxrss;
}

// A small file that declares 20,000 × 20,000 pixels (1.6 GB decoded) is refused by its
// declared size, before the decoder allocates anything.
TEST(CustomIcon, AnEnormousPictureStaysWithinTheAllocationLimit) {
    Bytes huge;
    {
        // One bit per pixel: 20,000 × 20,000 / 8 is 50 million bytes. The enclosing block releases
        // the bitmap before the measurement starts.
        QImage bits(20000, 20000, QImage::Format_Mono);  // 50 MB here, a few hundred kB as PNG
        ASSERT_FALSE(bits.isNull());
        bits.fill(0);
        huge = encoded(bits);
    }
    ASSERT_LT(huge.size(), 4'000'000u);
    const long before = peakResidentKilobytes();
    auto processed = CloneIconRenderer::processCustomIcon(huge, 512, 4096);
    const long grown = peakResidentKilobytes() - before;
    ASSERT_FALSE(processed);
    EXPECT_EQ(processed.error(), Processing::invalidImage);
    EXPECT_LT(grown, 64 * 1024) << "kB more at the peak";
}

TEST(BadgeGeometry, StandardSymbolBadgeOnA512Canvas) {
    auto geometry = CloneIconRenderer::badgeGeometry(symbolBadge("star.fill", {0.2, 0.4, 0.8}), 512);
    // The height is 0.38 of the canvas, and a symbol badge is as wide as it is high.
    EXPECT_NEAR(geometry.rect.width(), 194.56, 1e-9);
    EXPECT_NEAR(geometry.rect.height(), 194.56, 1e-9);
    EXPECT_NEAR(geometry.rect.x(), 191.75424, 1e-9);
    // 42.8032 above the bottom edge, with y growing downwards.
    EXPECT_NEAR(geometry.rect.y(), 512 - 42.8032 - 194.56, 1e-9);
    // Half the height, so the ends are full semicircles and this square badge is a circle.
    EXPECT_NEAR(geometry.cornerRadius, 97.28, 1e-9);
    // The symbol takes 0.52 of the badge's height and is centred, which leaves (194.56 - 101.1712)
    // / 2 = 46.6944 on either side.
    EXPECT_NEAR(geometry.symbolRect.width(), 101.1712, 1e-9);
    EXPECT_NEAR(geometry.symbolRect.x() - geometry.rect.x(), 46.6944, 1e-9);
    EXPECT_EQ(geometry.foreground, QColor(Qt::white));
}

TEST(BadgeGeometry, ForegroundByLuminance) {
    struct Case {
        BadgeColor colour;
        Qt::GlobalColor foreground;
    };
    // The greys 0.72 and 0.73 enclose the point where the foreground turns from white to black.
    // Yellow and blue show that the channels weigh differently: yellow counts as light, blue as
    // dark.
    for (const Case& c : {Case{{1, 1, 1}, Qt::black}, Case{{0.72, 0.72, 0.72}, Qt::white},
                          Case{{0.73, 0.73, 0.73}, Qt::black}, Case{{1, 1, 0}, Qt::black}, Case{{0, 0, 1}, Qt::white}})
        EXPECT_EQ(CloneIconRenderer::badgeGeometry(symbolBadge("star.fill", c.colour), 512).foreground,
                  QColor(c.foreground))
            << c.colour.red << " " << c.colour.green << " " << c.colour.blue;
}

// Values read from a file are drawn as the nearest ones the editors offer.
TEST(BadgeGeometry, ClampsScalePositionAndColourFromTheFile) {
    // Red 2.5 becomes 1 and green -1 becomes 0, the horizontal offset 4 becomes 0, the vertical
    // -100 becomes its minimum, and the scale 50 becomes 1.4.
    CloneBadge wild = symbolBadge("heart.fill", {2.5, -1, 0.5}, {4, -100}, 50);
    CloneBadge kept = symbolBadge("heart.fill", {1, 0, 0.5}, {0, CloneBadgePosition::minimumVertical}, 1.4);
    EXPECT_EQ(CloneIconRenderer::clampedForDrawing(wild), kept);
    EXPECT_EQ(CloneIconRenderer::badgeGeometry(wild, 512).rect, CloneIconRenderer::badgeGeometry(kept, 512).rect);
    CloneBadge notANumber = kept;
    // Comparisons with NaN are false, so an ordinary clamp may let it through; it becomes the
    // standard scale 1.0. An infinity has a direction and goes to the nearest bound.
    notANumber.scale.value = std::nan("");
    notANumber.position.horizontal = -INFINITY;
    auto clamped = CloneIconRenderer::clampedForDrawing(notANumber);
    EXPECT_EQ(clamped.scale.value, 1.0);
    EXPECT_EQ(clamped.position.horizontal, CloneBadgePosition::minimumHorizontal);
    EXPECT_EQ(CloneIconRenderer::pngData(transparentIcon(), wild, 512).value(),
              CloneIconRenderer::pngData(transparentIcon(), kept, 512).value());

    // In the picture itself: the badge of the wild values lies where the kept ones put it, in
    // the kept colour and no larger; a badge drawn 50 times larger would cover the canvas.
    QImage drawn = decoded(CloneIconRenderer::pngData(transparentIcon(), wild, 512).value());
    const QRectF keptRect = CloneIconRenderer::badgeGeometry(kept, 512).rect;
    // A badge may extend past the canvas, where there are no pixels to read, so only the visible
    // part is counted.
    const QRectF onCanvas = keptRect.intersected(QRectF(0, 0, 512, 512));
    ASSERT_FALSE(onCanvas.isEmpty());
    int inColour = 0, inRect = 0;
    // One pixel is left out along the border to avoid edges blended by antialiasing.
    for (int y = int(onCanvas.top()) + 1; y < int(onCanvas.bottom()) - 1; ++y)
        for (int x = int(onCanvas.left()) + 1; x < int(onCanvas.right()) - 1; ++x, ++inRect) {
            QColor pixel = drawn.pixelColor(x, y);
            // Blue 0.5 is 127.5 of 255 and may be stored either way, hence the tolerance of one.
            inColour += pixel.red() == 255 && pixel.green() == 0 && std::abs(pixel.blue() - 128) <= 1;
        }
    // A quarter is enough, because the heart and the area outside the rounded corners take up much
    // of the rectangle.
    EXPECT_GT(inColour, inRect / 4);
    int covered = 0, coveredOutside = 0;
    // Every fourth pixel in both directions is sampled, which is plenty to notice a badge far too
    // large.
    for (int y = 0; y < drawn.height(); y += 4)
        for (int x = 0; x < drawn.width(); x += 4) {
            bool painted = drawn.pixelColor(x, y).alpha() > 0;
            covered += painted;
            // The rectangle is widened by two pixels so that softened edges do not count as
            // outside.
            coveredOutside += painted && !keptRect.adjusted(-2, -2, 2, 2).contains(QPointF(x, y));
        }
    EXPECT_GT(covered, 0);
    EXPECT_EQ(coveredOutside, 0);
}

TEST(BadgeDrawing, SymbolTakesTheForegroundAndAnUnknownNameDrawsTheBackground) {
    auto geometry = CloneIconRenderer::badgeGeometry(symbolBadge("star.fill", {1, 1, 1}), 512);
    const QPoint centre = geometry.symbolRect.center().toPoint();
    // A tenth of the height below the top edge, while the symbol starts only at 0.24 of it, so
    // this point shows the background alone.
    const QPoint capsuleOnly(static_cast<int>(geometry.rect.center().x()),
                             static_cast<int>(geometry.rect.top() + 0.1 * geometry.rect.height()));

    QImage white = decoded(CloneIconRenderer::pngData(transparentIcon(), symbolBadge("star.fill", {1, 1, 1}), 512).value());
    EXPECT_EQ(white.pixelColor(centre), QColor(Qt::black));
    EXPECT_EQ(white.pixelColor(capsuleOnly), QColor(Qt::white));
    EXPECT_EQ(white.pixelColor(10, 10).alpha(), 0);

    QImage blue = decoded(CloneIconRenderer::pngData(transparentIcon(), symbolBadge("star.fill", {0, 0, 1}), 512).value());
    EXPECT_EQ(blue.pixelColor(centre), QColor(Qt::white));
    EXPECT_EQ(blue.pixelColor(capsuleOnly), QColor(Qt::blue));

    QImage unknown =
        decoded(CloneIconRenderer::pngData(transparentIcon(), symbolBadge("no.such.symbol", {0, 0, 1}), 512).value());
    // The centre, white with a known symbol, is now the badge's own blue: an unknown name still
    // gives a badge and no error.
    EXPECT_EQ(unknown.pixelColor(centre), QColor(Qt::blue));
}

TEST(BadgeDrawing, TextIsDrawnInTheForegroundInsideTheCapsule) {
    // A black badge gets white text, and the transparent canvas around it has lightness 0, so
    // bright pixels can only come from the letters.
    CloneBadge badge{CloneBadgeContent::text("WW"), {0, 0, 0}, CloneBadgePosition::standard(), {1.4}};
    auto geometry = CloneIconRenderer::badgeGeometry(badge, 512);
    QImage icon = decoded(CloneIconRenderer::pngData(transparentIcon(), badge, 512).value());
    int whitePixels = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            if (icon.pixelColor(x, y).lightness() > 200) {
                ++whitePixels;
                EXPECT_TRUE(geometry.rect.contains(x, y)) << x << "," << y;
            }
    EXPECT_GT(whitePixels, 500) << "the text was drawn";
}

TEST(BadgeDrawing, ABadgeAtTheAnchorIsClippedAtTheEdges) {
    // The unknown symbol leaves a plain red badge, so no foreground can hide the colour at the
    // probed corner.
    CloneBadge badge = symbolBadge("no.such.symbol", {1, 0, 0}, {0, 0});
    auto geometry = CloneIconRenderer::badgeGeometry(badge, 512);
    EXPECT_GT(geometry.rect.right(), 512);
    EXPECT_GT(geometry.rect.bottom(), 512);
    QImage icon = decoded(CloneIconRenderer::pngData(transparentIcon(), badge, 512).value());
    EXPECT_EQ(icon.size(), QSize(512, 512));
    EXPECT_EQ(icon.pixelColor(511, 511), QColor(Qt::red));
}

TEST(IconDrawing, DrawsTheImageOverTheWholeSquare) {
    auto png = CloneIconRenderer::pngData(stripes(64, {{32, Qt::red}, {32, Qt::blue}}), std::nullopt, 256);
    ASSERT_TRUE(png);
    QImage icon = decoded(*png);
    EXPECT_EQ(icon.size(), QSize(256, 256));
    // The probes are in opposite corners, so an image drawn at its own 64 pixels or with a margin
    // would fail.
    EXPECT_EQ(icon.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(icon.pixelColor(253, 253), QColor(Qt::blue));
    auto noCanvas = CloneIconRenderer::pngData(transparentIcon(), std::nullopt, 0);
    ASSERT_FALSE(noCanvas);
    EXPECT_EQ(noCanvas.error(), Rendering::unableToCreateBitmap);
}

TEST(CloneIcon, ModesOfTheDraft) {
    const QImage source = stripes(64, {{64, Qt::darkCyan}});
    CloneIconDraft draft;
    draft.mode = CloneIconMode::badge;
    draft.badge.reset();
    // Badge mode without a badge must give the same bytes as source mode, and the latter has to
    // ignore the badge that is set.
    auto badgeWithout = CloneIconRenderer::renderBadgedIcon(source, draft, 128);
    draft.mode = CloneIconMode::source;
    draft.badge = CloneBadge::standard();
    EXPECT_EQ(badgeWithout.value(), CloneIconRenderer::renderBadgedIcon(source, draft, 128).value());

    draft.mode = CloneIconMode::custom;
    const Bytes exact = encoded(stripes(512, {{512, Qt::yellow}}));
    // No data, data that is no picture, and a valid picture of 1024 where the canvas is 512: the
    // last shows that a custom icon must already have the exact size and is not scaled here.
    for (const std::optional<Bytes>& refused :
         {std::optional<Bytes>(), std::optional<Bytes>(bytesOf("not a picture")),
          std::optional<Bytes>(encoded(stripes(1024, {{1024, Qt::yellow}})))}) {
        draft.customIconPNGData = refused;
        auto rendered = CloneIconRenderer::renderBadgedIcon(source, draft, 512);
        ASSERT_FALSE(rendered);
        EXPECT_EQ(rendered.error(), Rendering::invalidCustomIcon);
    }
    draft.customIconPNGData = exact;
    // An accepted custom icon comes back byte for byte, without being encoded again.
    EXPECT_EQ(CloneIconRenderer::renderBadgedIcon(source, draft, 512).value(), exact);
}

}  // namespace
}  // namespace velmar::app
