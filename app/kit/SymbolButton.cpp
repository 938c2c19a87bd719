/*
 * Paints a fixed-size button in layers: translucent fill, outline, focus ring, then the symbol in
 * the palette's button text colour. Colours are read at each paint, so a palette change needs no
 * update here.
 */
#include "app/kit/SymbolButton.h"

#include <QPainter>
#include <QPainterPath>

#include "app/model/SymbolImages.h"
#include "app/kit/FocusRing.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"

namespace velmar::app {

namespace {

constexpr double cornerRadius = 6;
constexpr double fillOpacity = 0.72;
// How a disabled button fades.
constexpr double disabledOpacity = 0.4;

}  // namespace

SymbolButton::SymbolButton(std::string symbolName, QSize size, int symbolSide, QWidget* parent)
    : QAbstractButton(parent), symbolName_(std::move(symbolName)), size_(size), symbolSide_(symbolSide) {
    setFixedSize(size_);
    setCursor(Qt::PointingHandCursor);
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Set before any drawing, so it fades the fill, outline and symbol alike.
    if (!isEnabled()) painter.setOpacity(disabledOpacity);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(shape, withOpacity(Palette::controlFill(palette()), fillOpacity));
    painter.strokePath(shape, QPen(Palette::hairline(palette()), 1));
    if (showsFocus(*this)) drawFocusRing(painter, QRectF(rect()), cornerRadius, palette());

    const double ratio = devicePixelRatioF();
    const QColor ink = palette().color(QPalette::ButtonText);
    // The image is fetched in device pixels but drawn into a box in widget units; without an image
    // the button stays blank.
    if (auto symbol = cachedTintedSymbol(symbolName_, QSizeF(symbolSide_, symbolSide_) * ratio, ink)) {
        // Centred: a symbol of 14 in a button 28 wide starts at 7.
        const QRectF box(QPointF(width() - symbolSide_, height() - symbolSide_) / 2, QSizeF(symbolSide_, symbolSide_));
        painter.drawImage(box, *symbol);
    }
}

}  // namespace velmar::app
