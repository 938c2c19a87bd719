/*
 * Renders clone icons as square PNG data and prepares pictures the user supplies. renderBadgedIcon
 * chooses by the draft's mode: source and badge icons are drawn and encoded through pngData, while
 * a custom picture is checked and handed back as stored. processCustomIcon makes such pictures, so
 * it must be given the same side that renderBadgedIcon is later asked for. Badge values are
 * limited to their ranges just before drawing, and the stored badge is left alone.
 */
#include "app/model/CloneIconRenderer.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include "app/model/BadgeLayout.h"
#include "app/model/Graphemes.h"
#include "app/model/SymbolImages.h"

namespace velmar::app {

namespace {

// A value kept in its range; one that is not a number at all takes the fallback.
double clamped(double value, double minimum, double maximum, double fallback) {
    // std::clamp would return a NaN unchanged, since comparisons with it are false, so it is
    // caught first. An infinity takes the bound on its own side.
    if (!std::isfinite(value)) return std::isinf(value) ? (value > 0 ? maximum : minimum) : fallback;
    return std::clamp(value, minimum, maximum);
}

QByteArray bytesView(const Bytes& data) {
    // This is a view without a copy: the bytes must outlive the array and any buffer reading from
    // it.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

template <class Failure>
Expected<Bytes, Failure> encodedPng(const QImage& image, Failure failure) {
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly)) return unexpected(failure);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return unexpected(failure);
    return Bytes(encoded.begin(), encoded.end());
}

// The image drawn over a whole transparent square, with the badge on top when one is
// given; a null image when no canvas can be made.
QImage drawnIcon(const QImage& image, int side, const std::optional<CloneBadge>& badge) {
    if (side < 1) return {};
    QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
    if (icon.isNull()) return {};
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    if (!painter.isActive()) return {};
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The image is stretched to the full square whatever its proportions, so one that must not be
    // distorted has to be square already.
    painter.drawImage(QRectF(0, 0, side, side), image);
    if (badge) CloneIconRenderer::drawBadge(painter, *badge, side);
    // Painting ends before the image is returned, so that no active painter still refers to it.
    painter.end();
    return icon;
}

void drawText(QPainter& painter, const std::string& text, const BadgeGeometry& geometry) {
    const double fontSize = badgeFontSize(graphemeCount(text), geometry.rect.height());
    // The text is set at one fixed font size and the painter is scaled to the wanted one; a wanted
    // size of half the measuring size gives 0.5. The move to the badge's centre comes before the
    // scaling, so it is in canvas units, and a rectangle symmetric about the origin then centres
    // the text.
    const double scale = fontSize / badgeMeasuringPixelSize;
    painter.save();
    painter.translate(geometry.rect.center());
    painter.scale(scale, scale);
    painter.setFont(badgeMeasuringFont());
    painter.setPen(geometry.foreground);
    // Centred on the badge at its own measured size; a text wider than the badge overflows
    // it on both sides.
    const double reach = 100.0 * badgeMeasuringPixelSize;
    painter.drawText(QRectF(-reach, -reach, 2 * reach, 2 * reach), Qt::AlignCenter | Qt::TextSingleLine,
                     QString::fromStdString(text));
    painter.restore();
}

}  // namespace

// Limits the numbers and leaves the content alone: a scale of 2 becomes 1.4, a horizontal offset
// of 0.5 becomes 0. Limiting twice changes nothing, so drawBadge can pass its limited badge on to
// badgeGeometry.
CloneBadge CloneIconRenderer::clampedForDrawing(const CloneBadge& badge) {
    CloneBadge kept = badge;
    kept.scale.value =
        clamped(badge.scale.value, CloneBadgeScale::minimum, CloneBadgeScale::maximum, CloneBadgeScale::standard().value);
    const auto standard = CloneBadgePosition::standard();
    kept.position = CloneBadgePosition{clamped(badge.position.horizontal, CloneBadgePosition::minimumHorizontal, 0,
                                               standard.horizontal),
                                       clamped(badge.position.vertical, CloneBadgePosition::minimumVertical, 0,
                                               standard.vertical)};
    const auto fallback = BadgeColor::defaultColor();
    kept.color = {clamped(badge.color.red, 0, 1, fallback.red), clamped(badge.color.green, 0, 1, fallback.green),
                  clamped(badge.color.blue, 0, 1, fallback.blue)};
    return kept;
}

BadgeGeometry CloneIconRenderer::badgeGeometry(const CloneBadge& unclamped, double canvasSide) {
    const CloneBadge badge = clampedForDrawing(unclamped);
    // On a canvas of 1000 the base is 380, which is also the height at scale 1. At the standard
    // position the right edge is then at 962 - 397.48 + 190 = 754.52, whatever the width, so a
    // longer text grows to the left. The bottom is 68.4 + 205.2 - 190 = 83.6 above the canvas's
    // lower edge, which puts the top at y = 536.4.
    const double base = 0.38 * canvasSide;
    const double height = badge.scale.value * base;
    const double width = badgeLayoutSize(badge, height).width;
    // The anchor lies near the lower right corner; offsets are in units of the base size.
    // In y-up terms the rectangle's lower edge is 0.18 base - vertical base - h/2 above the
    // canvas's bottom; y grows downwards here.
    const double x = canvasSide - 0.1 * base + badge.position.horizontal * base + 0.5 * height - width;
    // Half the height is taken off here and added to x above, so a change of scale keeps the
    // centre of the capsule's right round end in place.
    const double bottom = 0.18 * base - badge.position.vertical * base - 0.5 * height;
    BadgeGeometry geometry;
    geometry.rect = QRectF(x, canvasSide - bottom - height, width, height);
    geometry.cornerRadius = height / 2;
    // A badge 100 high leaves a symbol box 52 high, and 48 narrower than the badge.
    const double inset = 0.24 * height;
    geometry.symbolRect = geometry.rect.adjusted(inset, inset, -inset, -inset);
    // Green weighs most and blue least. Yellow (1, 1, 0) gives 0.886 and a black foreground; pure
    // green gives 0.587 and a white one.
    const double luminance = 0.299 * badge.color.red + 0.587 * badge.color.green + 0.114 * badge.color.blue;
    geometry.foreground = luminance > 0.72 ? QColor(Qt::black) : QColor(Qt::white);
    return geometry;
}

void CloneIconRenderer::drawBadge(QPainter& painter, const CloneBadge& unclamped, double canvasSide) {
    const CloneBadge badge = clampedForDrawing(unclamped);
    const BadgeGeometry geometry = badgeGeometry(badge, canvasSide);
    // The caller's painter gets its own hints, clip, font and pen back at the end.
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    // A badge can reach past the canvas: at offsets of 0, scale 1 and a canvas of 1000, its right
    // edge lies at 1152. The clip keeps it off whatever else the painter covers.
    painter.setClipRect(QRectF(0, 0, canvasSide, canvasSide));
    QPainterPath capsule;
    capsule.addRoundedRect(geometry.rect, geometry.cornerRadius, geometry.cornerRadius);
    painter.fillPath(capsule, QColor::fromRgbF(static_cast<float>(badge.color.red), static_cast<float>(badge.color.green),
                                               static_cast<float>(badge.color.blue)));
    if (badge.content.kind == CloneBadgeKind::symbol) {
        // A name the bundled set does not know draws the background alone.
        if (auto symbol = tintedSymbol(badge.content.value, geometry.symbolRect.size(), geometry.foreground))
            painter.drawImage(QRectF(geometry.symbolRect.topLeft(), QSizeF(symbol->size())), *symbol);
    } else {
        drawText(painter, badge.content.value, geometry);
    }
    painter.restore();
}

Expected<Bytes, CloneIconRenderingError> CloneIconRenderer::pngData(const QImage& image,
                                                                    const std::optional<CloneBadge>& badge, int side) {
    QImage icon = drawnIcon(image, side, badge);
    // A null icon stands both for a side below 1 and for a canvas that could not be created.
    if (icon.isNull()) return unexpected(CloneIconRenderingError::unableToCreateBitmap);
    return encodedPng(icon, CloneIconRenderingError::unableToEncodePNG);
}

Expected<Bytes, CloneIconRenderingError> CloneIconRenderer::renderBadgedIcon(const QImage& sourceIcon,
                                                                             const CloneIconDraft& draft, int side) {
    switch (draft.mode) {
        case CloneIconMode::source: return pngData(sourceIcon, std::nullopt, side);
        // A draft in badge mode without a badge gives the plain source icon.
        case CloneIconMode::badge: return pngData(sourceIcon, draft.badge, side);
        case CloneIconMode::custom: break;
    }
    if (!draft.customIconPNGData) return unexpected(CloneIconRenderingError::invalidCustomIcon);
    QByteArray data = bytesView(*draft.customIconPNGData);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size must match exactly, since nothing is rescaled here: a 512 pixel picture is refused
    // when the side is 1024.
    if (!reader.canRead() || reader.size() != QSize(side, side))
        return unexpected(CloneIconRenderingError::invalidCustomIcon);
    return *draft.customIconPNGData;
}

Expected<Bytes, CloneCustomIconProcessingError> CloneIconRenderer::processCustomIcon(const Bytes& data, int side,
                                                                                     int decodingLimit) {
    using Failure = CloneCustomIconProcessingError;
    QByteArray bytes = bytesView(data);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Set before reading, so that the orientation stored in the file is applied to the decoded
    // picture.
    reader.setAutoTransform(true);
    if (!reader.canRead()) return unexpected(Failure::invalidImage);

    const QSize declared = reader.size();
    // The declared size is judged before any pixels are decoded, so an oversized picture costs no
    // large allocation. The product is widened to 64 bits because two int sides can overflow an
    // int. A file that declares no size skips this block.
    if (declared.isValid()) {
        if (declared.width() > maximumPictureSide || declared.height() > maximumPictureSide ||
            std::int64_t{declared.width()} * declared.height() > maximumPicturePixelCount)
            return unexpected(Failure::invalidImage);
        // The same factor on both sides, so it holds whichever way the picture is turned.
        const int longer = std::max(declared.width(), declared.height());
        // A limit below 1 means no limit. With a limit of 2000, a picture of 4000 by 3000 is
        // decoded at 2000 by 1500. The lower bound of 1 matters for thin pictures, whose short
        // side could round to 0.
        if (decodingLimit >= 1 && longer > decodingLimit) {
            const double factor = static_cast<double>(decodingLimit) / longer;
            reader.setScaledSize(QSize(std::max(1, static_cast<int>(std::lround(declared.width() * factor))),
                                       std::max(1, static_cast<int>(std::lround(declared.height() * factor)))));
        }
    }
    QImage picture = reader.read();
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1) return unexpected(Failure::invalidImage);
    // Catches a picture that declared no size and was therefore decoded in full.
    if (decodingLimit >= 1 && std::max(picture.width(), picture.height()) > decodingLimit)
        picture = picture.scaled(decodingLimit, decodingLimit, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    // The largest centred square is kept: 2000 by 1500 loses 250 columns on the left and as many
    // on the right. Being square, the cut is then scaled to the icon's side without distortion.
    const int square = std::min(picture.width(), picture.height());
    QImage cut = picture.copy((picture.width() - square) / 2, (picture.height() - square) / 2, square, square);
    if (cut.isNull()) return unexpected(Failure::invalidImage);

    QImage icon = drawnIcon(cut, side, std::nullopt);
    if (icon.isNull()) return unexpected(Failure::unableToCreateBitmap);
    return encodedPng(icon, Failure::unableToEncodePNG);
}

}  // namespace velmar::app
