/*
 * Paints a clone's badge into a frame the caller supplies: shadow, filled capsule, then symbol or
 * text, and the white outline last. Two measures are at work: the frame shapes the capsule, while
 * size_ sets the symbol size, the font size and the padding. They are not checked against each
 * other, so the caller has to pass a frame that suits the base size. frameOnIcon takes its
 * rectangle from CloneIconRenderer's badge geometry.
 */
#include "app/kit/CloneBadgeView.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/model/BadgeLayout.h"
#include "app/model/CloneIconRenderer.h"
#include "app/model/Graphemes.h"
#include "app/model/QtText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/SymbolImages.h"
#include "app/kit/Palette.h"

namespace velmar::app {

namespace {

constexpr std::array<std::pair<std::string_view, double>, 16> symbolFactors{{
    {"briefcase.fill", 1.0},     {"person.fill", 1.12},  {"star.fill", 1.0},          {"message.fill", 1.06},
    {"shield.fill", 1.03},       {"tag.fill", 1.0},      {"building.2.fill", 1.12},   {"person.2.fill", 1.1},
    {"heart.fill", 1.03},        {"phone.fill", 1.06},   {"envelope.fill", 1.12},     {"cart.fill", 1.12},
    {"globe", 1.06},             {"book.closed.fill", 1.03}, {"hammer.fill", 1.12}, {"gamecontroller.fill", 1.12},
}};

// Half the shorter side as radius makes the ends full semicircles: 40 by 20 gets a radius of 10,
// and a square becomes a circle.
QPainterPath capsule(const QRectF& frame) {
    QPainterPath path;
    const double radius = std::min(frame.width(), frame.height()) / 2;
    path.addRoundedRect(frame, radius, radius);
    return path;
}

}  // namespace

// A symbol that is not in the table is drawn at the plain size.
double badgeSymbolFactor(std::string_view symbolName) {
    for (const auto& [name, factor] : symbolFactors)
        if (name == symbolName) return factor;
    return 1.0;
}

// The badge is clamped once here, so painting works from the clamped values; a negative size
// becomes 0.
CloneBadgeView::CloneBadgeView(CloneBadge badge, double baseSize)
    : badge_(CloneIconRenderer::clampedForDrawing(badge)), size_(std::max(baseSize, 0.0)) {}

QRectF CloneBadgeView::frameOnIcon(const CloneBadge& badge, double iconSide) {
    return CloneIconRenderer::badgeGeometry(badge, iconSide).rect;
}

void CloneBadgeView::paint(QPainter& painter, const QRectF& frame) const {
    const BadgeColor& colour = badge_.color;
    // Weighs the channels by how bright they look, to choose a readable foreground. Full yellow
    // comes to 0.886 and gets dark content, full green to 0.587 and gets white.
    const double luminance = 0.299 * colour.red + 0.587 * colour.green + 0.114 * colour.blue;
    const QColor foreground = luminance > 0.72 ? withOpacity(Qt::black, 0.76) : QColor(Qt::white);
    const QPainterPath outline = capsule(frame);

    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    painter.fillPath(outline.translated(0, 1), withOpacity(Qt::black, 0.16));
    painter.fillPath(outline, QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                                               static_cast<float>(colour.blue)));
    if (badge_.content.kind == CloneBadgeKind::symbol)
        paintSymbol(painter, frame, foreground);
    else
        paintText(painter, frame, foreground);
    // Drawn after the content so that it covers the content's edges. The pen is centred on the
    // path, so one of its two points falls outside the frame.
    painter.setPen(QPen(withOpacity(Qt::white, 0.94), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

void CloneBadgeView::paintSymbol(QPainter& painter, const QRectF& frame, const QColor& foreground) const {
    const std::string& name = badge_.content.value;
    // The floor of 8 applies before the factor: a size of 20 gives 9.2 points, a size of 10 gives
    // 8 instead of 4.6, and a factor of 1.12 then makes that 8.96.
    const double side = std::max(0.46 * size_, 8.0) * badgeSymbolFactor(name);
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // A name the bundled set does not know leaves the capsule empty.
    auto image = cachedTintedSymbol(name, QSizeF(side, side) * ratio, foreground);
    if (!image) return;
    const QRectF box(frame.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    painter.drawImage(box, *image);
}

void CloneBadgeView::paintText(QPainter& painter, const QRectF& frame, const QColor& foreground) const {
    const std::string& text = badge_.content.value;
    const std::size_t characters = graphemeCount(text);
    double fontSize = badgeFontSize(characters, size_);
    const double padding = 0.18 * size_;
    const QString shown = qText(text);
    // Shrinks to at most 0.58 of its size when the text does not fit between the paddings.
    const double measured = QFontMetricsF(badgeMeasuringFont()).horizontalAdvance(shown) *
                            fontSize / badgeMeasuringPixelSize;
    // With size 20 and a frame 30 wide, the room is 22.8. Text measuring 30 shrinks to 0.76 of its
    // size; text measuring 60 would need 0.38, stops at 0.58 and is cut by the clip.
    const double room = frame.width() - 2 * padding;
    if (measured > room && measured > 0) fontSize *= std::max(0.58, room / measured);

    // The font stays at its measuring size and the painter is scaled instead, so the drawn width
    // follows the width measured above.
    const double scale = fontSize / badgeMeasuringPixelSize;
    const double nudge = characters == 1 ? 0.02 * size_ : 0.0;
    painter.save();
    // Set before the translation and scaling, because the capsule is in the frame's coordinates.
    // Intersecting keeps a clip the caller already set.
    painter.setClipPath(capsule(frame), Qt::IntersectClip);
    painter.translate(frame.center() + QPointF(nudge, 0));
    painter.scale(scale, scale);
    painter.setFont(badgeMeasuringFont());
    painter.setPen(foreground);
    // A very large box around the origin, which now lies at the frame's centre, so the text is
    // centred there without the box limiting it.
    const double reach = 100.0 * badgeMeasuringPixelSize;
    painter.drawText(QRectF(-reach, -reach, 2 * reach, 2 * reach), Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

}  // namespace velmar::app
