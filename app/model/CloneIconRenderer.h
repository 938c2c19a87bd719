#pragma once

#include <cstdint>
#include <optional>

#include <QColor>
#include <QRectF>

#include "app/model/CloneBadge.h"
#include "app/model/CloneDraft.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

class QImage;
class QPainter;

// Clone icons as PNG data: a source application's icon with an optional badge drawn over
// it, or a picture the user chose cut to a square. Square images, 8 bits per channel, RGBA.
namespace velmar::app {

enum class CloneCustomIconProcessingError { invalidImage, unableToCreateBitmap, unableToEncodePNG };

enum class CloneIconRenderingError { unableToCreateBitmap, unableToEncodePNG, invalidCustomIcon };

// Where a badge lies on a canvas, in the canvas's pixels with y growing downwards.
struct BadgeGeometry {
    QRectF rect;                 // the capsule, or the circle when it is as wide as high
    double cornerRadius = 0;     // half the height
    QRectF symbolRect;           // the capsule inset by 0.24 of its height on every side
    QColor foreground;           // black on light colours, white otherwise
};

class CloneIconRenderer {
public:
    // Pictures are refused by the size they declare before any pixel is decoded, so that a
    // small file claiming an enormous image cannot make the application allocate it:
    // at most this many pixels (256 MiB at four bytes each) and this many on a side.
    static constexpr std::int64_t maximumPicturePixelCount = std::int64_t{1} << 26;
    static constexpr int maximumPictureSide = 32768;

    CloneIconRenderer() = delete;

    // A chosen picture (any format Qt reads) decoded at most `decodingLimit` pixels on its
    // longer side, turned upright, cut to its centred square and scaled to `side`.
    static Expected<Bytes, CloneCustomIconProcessingError> processCustomIcon(const Bytes& data, int side,
                                                                             int decodingLimit);
    // The image drawn over the whole square, with the badge on top when one is given.
    static Expected<Bytes, CloneIconRenderingError> pngData(const QImage& image, const std::optional<CloneBadge>& badge,
                                                            int side);
    // Draws the badge on a canvas of `canvasSide` pixels; what falls outside is clipped.
    static void drawBadge(QPainter& painter, const CloneBadge& badge, double canvasSide);
    // The icon of a clone by the draft's mode; a custom picture must already be a PNG of
    // `side` pixels and is given back unchanged.
    static Expected<Bytes, CloneIconRenderingError> renderBadgedIcon(const QImage& sourceIcon,
                                                                     const CloneIconDraft& draft, int side);

    // The badge's place on a canvas, for a badge with its values clamped.
    static BadgeGeometry badgeGeometry(const CloneBadge& badge, double canvasSide);
    // Scale, position and colour kept to the ranges the editors offer: a badge read from a
    // file may hold any numbers.
    static CloneBadge clampedForDrawing(const CloneBadge& badge);
};

}  // namespace velmar::app
