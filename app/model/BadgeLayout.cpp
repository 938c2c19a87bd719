/*
 * Works out a badge's text size, its outer size and its colour components. `badgeLayoutSize`
 * derives the font size from the character count and height, then measures the text at that size
 * and fits the width around it. `badgeColor` stands apart and shares no state with the layout.
 */
#include "app/model/BadgeLayout.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>

#include "app/model/Graphemes.h"

namespace velmar::app {

namespace {

// The advance at the large measuring size shrinks in proportion: 1200 at 1000 pixels becomes 12 at
// font size 10.
double textWidth(const std::string& text, double fontSize) {
    QFontMetricsF metrics(badgeMeasuringFont());
    return metrics.horizontalAdvance(QString::fromStdString(text)) * fontSize / badgeMeasuringPixelSize;
}

double clampedComponent(double value) { return value <= 0 ? 0 : value > 1 ? 1 : value; }

}  // namespace

QFont badgeMeasuringFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    font.setPixelSize(badgeMeasuringPixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

double badgeFontSize(std::size_t characterCount, double height) {
    return std::max(8.0, (characterCount < 3 ? 0.52 : 0.42) * height);
}

BadgeLayoutSize badgeLayoutSize(const CloneBadge& badge, double baseSize) {
    double height = baseSize >= 0 ? baseSize : 0;
    const CloneBadgeContent& content = badge.content;
    if (content.kind == CloneBadgeKind::symbol) return {height, height};
    double fontSize = badgeFontSize(graphemeCount(content.value), height);
    double measured = textWidth(content.value, fontSize);
    // Height 20 and a text 30 wide give ceil(7.2 + 30) = 38, between the limits 20 and 56. The
    // upper limit is applied last, so height 0 gives width 0 despite the minimum font size.
    double width = std::min(2.8 * height, std::max(height, std::ceil(0.36 * height + measured)));
    return {width, height};
}

BadgeColor badgeColor(const QColor& color) {
    // Colours of other models are converted; extended sRGB keeps components outside 0 to 1
    // for the clamp.
    QColor rgb = color.spec() == QColor::Rgb || color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    if (!rgb.isValid()) rgb = color;
    return {clampedComponent(rgb.redF()), clampedComponent(rgb.greenF()), clampedComponent(rgb.blueF())};
}

}  // namespace velmar::app
