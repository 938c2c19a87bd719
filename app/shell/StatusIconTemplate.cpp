/*
 * Turns the application's picture into a one-colour status icon in two stages.
 * makeTemplateStatusIcon crops the source to the rectangle opaqueBounds finds, scales it into the
 * middle of a square canvas and moves brightness into alpha. statusIconForPanel then uses that
 * alpha as a stencil and fills it with the panel's colour, or with a light shape over a dark
 * outline. The functions share no state; a source without visible pixels ends the first stage with
 * no image.
 */
#include "app/shell/StatusIconTemplate.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

namespace velmar::app {
namespace {

// The comparison is strict: alpha 8 still counts as invisible, 9 as visible.
constexpr int visibleAlphaAbove = 8;
// Leaves 1.5 pixels free on each side of the 54 pixel canvas along the longer edge.
constexpr double fittedPixels = 51.0;
constexpr int sourcePixels = 128;

}  // namespace

QImage statusIconSource() {
    const QString themed = QLatin1String(statusIconThemeName);
    if (QIcon::hasThemeIcon(themed)) {
        QImage image = QIcon::fromTheme(themed).pixmap(sourcePixels).toImage();
        // A theme entry can still give an empty pixmap, and then the built-in icon is used.
        if (!image.isNull()) return image;
    }
    QImage source(QStringLiteral(":/icons/velmar.svg"));
    if (source.isNull()) source = QApplication::windowIcon().pixmap(sourcePixels).toImage();
    return source;
}

std::optional<QRect> opaqueBounds(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QImage pixels = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // The bounds start inside out, so with no visible pixel maxX stays at -1 and the check after
    // the loops returns none.
    int minX = pixels.width(), minY = pixels.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar* row = pixels.constScanLine(y);
        for (int x = 0; x < pixels.width(); ++x) {
            // This format stores the bytes as R, G, B, A on any byte order, so offset 3 is alpha.
            if (row[4 * x + 3] <= visibleAlphaAbove) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    if (maxX < minX || maxY < minY) return std::nullopt;
    // Both ends are inclusive: columns 10 to 19 give a width of 10.
    return QRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

std::optional<QImage> makeTemplateStatusIcon(const QImage& source) {
    auto area = opaqueBounds(source);
    if (!area) return std::nullopt;
    QImage cropped = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied).copy(*area);
    QImage canvas(statusIconCanvasPixels, statusIconCanvasPixels, QImage::Format_RGBA8888_Premultiplied);
    canvas.fill(Qt::transparent);
    // The smaller factor keeps the proportions. A 128 x 64 area scales by 51/128 to 51 x 25.5 and
    // lands at (1.5, 14.25).
    double scale = std::min(fittedPixels / area->width(), fittedPixels / area->height());
    QRectF target((statusIconCanvasPixels - area->width() * scale) * 0.5,
                  (statusIconCanvasPixels - area->height() * scale) * 0.5, area->width() * scale,
                  area->height() * scale);
    {
        // The block ends the painter before the loop below writes to the canvas bytes directly.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, cropped);
    }
    for (int y = 0; y < canvas.height(); ++y) {
        uchar* row = canvas.scanLine(y);
        for (int x = 0; x < canvas.width(); ++x) {
            uchar* pixel = row + 4 * x;
            // Colour is premultiplied, so transparency already dims it: opaque white gives 255,
            // half-transparent white about 128, black or empty 0. The weights add up to 1000,
            // which keeps the result within a byte, and black stays valid premultiplied colour at
            // any alpha.
            pixel[3] = static_cast<uchar>((299 * pixel[0] + 587 * pixel[1] + 114 * pixel[2]) / 1000);
            pixel[0] = pixel[1] = pixel[2] = 0;
        }
    }
    canvas.setDevicePixelRatio(3.0);
    return canvas;
}

QImage statusIconForPanel(const QImage& templateImage, std::optional<QColor> panelForeground) {
    // Drawn in device pixels throughout, the result given the template's pixel ratio: a
    // high-density template drawn into a plain image would fill only a corner of it.
    const double ratio = templateImage.devicePixelRatio();
    QImage source = templateImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    source.setDevicePixelRatio(1.0);
    auto tinted = [&](const QColor& colour) {
        QImage image = source;
        QPainter painter(&image);
        // SourceIn keeps the fill only in proportion to the alpha already there, so the shape and
        // its soft edges survive the recolouring.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
        return image;
    };
    if (panelForeground) {
        QImage image = tinted(*panelForeground);
        image.setDevicePixelRatio(ratio);
        return image;
    }
    // The dark shape under the light one, shifted by two pixels each way, makes the outline.
    const QImage dark = tinted(QColor(20, 20, 20));
    QImage drawn(source.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    // The limit of 5 rounds the outline: offset (2, 1) gives 5 and is drawn, the corner (2, 2)
    // gives 8 and is not, leaving 21 of 25 copies.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (dx * dx + dy * dy <= 5) painter.drawImage(QPoint(dx, dy), dark);
    painter.drawImage(QPoint(0, 0), tinted(QColor(245, 245, 245)));
    painter.end();
    drawn.setDevicePixelRatio(ratio);
    return drawn;
}

}  // namespace velmar::app
