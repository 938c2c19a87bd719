#pragma once

#include <string_view>

#include <QColor>
#include <QPointF>
#include <QRectF>

#include "app/model/CloneBadge.h"

class QPainter;

// A clone's badge as the screens show it over an icon: a capsule in the badge's colour with
// its text or symbol, a white outline and a faint shadow.
namespace velmar::app {

// How much larger than the others a badge symbol is drawn, so that all look alike in size.
double badgeSymbolFactor(std::string_view symbolName);

class CloneBadgeView {
public:
    // `baseSize`: the badge's height in points, its scale already applied.
    CloneBadgeView(CloneBadge badge, double baseSize);

    // Where the badge lies over an icon of `iconSide` points (its own scale applied).
    static QRectF frameOnIcon(const CloneBadge& badge, double iconSide);

    void paint(QPainter& painter, const QRectF& frame) const;

private:
    void paintSymbol(QPainter& painter, const QRectF& frame, const QColor& foreground) const;
    void paintText(QPainter& painter, const QRectF& frame, const QColor& foreground) const;

    CloneBadge badge_;
    double size_;
};

}  // namespace velmar::app
