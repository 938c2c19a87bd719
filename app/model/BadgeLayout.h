#pragma once

#include <cstddef>

#include "app/model/CloneBadge.h"

class QColor;
class QFont;

// Measures of a badge that need the platform's fonts and colours (QtGui).
namespace velmar::app {

struct BadgeLayoutSize {
    double width = 0;
    double height = 0;

    bool operator==(const BadgeLayoutSize&) const = default;
};

// Badge texts are measured and drawn in the bold system font at this pixel size, scaled to
// their size, so that sizes below a pixel keep their precision and the screen's resolution
// plays no part.
inline constexpr int badgeMeasuringPixelSize = 1000;
QFont badgeMeasuringFont();

// The size of the badge's text for a count of user-perceived characters and a badge height.
double badgeFontSize(std::size_t characterCount, double height);

// Width and height in points of a badge of this content at a base size (the scale already
// applied): a symbol badge is square; a text badge fits its text in the bold system font,
// at least as wide as high and at most 2.8 times that. A negative base size gives 0 × 0.
BadgeLayoutSize badgeLayoutSize(const CloneBadge& badge, double baseSize);

// A picked colour in sRGB, each component clamped to 0 to 1.
BadgeColor badgeColor(const QColor& color);

}  // namespace velmar::app
