/*
 * Draws the button by hand from a look made of one colour and two opacities. The text, symbol and
 * busy state decide the width that sizeHint() reports, and paintEvent() centres its content by
 * that same width, so both have to count the same parts. While busy, a timer turns an angle and
 * each tick repaints the arc.
 */
#include "app/screens/uninstall/ApplicationListButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include "app/kit/FocusRing.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/uninstall/UninstallScreenText.h"

namespace velmar::app {

ApplicationListButton::ApplicationListButton(Style style, QColor colour, QWidget* parent)
    : QPushButton(parent), style_(style), colour_(style == Style::accent ? uninstallAccent() : colour) {
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Pressing changes only the fill, for example from 0.07 to 0.13 in the destructive style; the
// outline stays as it is.
ApplicationListButtonLook ApplicationListButton::look(Style style, const QColor& colour, bool pressed) {
    if (style == Style::accent) return {uninstallAccent(), pressed ? 0.12 : 0.07, 0.24};
    return {colour, pressed ? 0.13 : 0.07, 0.22};
}

void ApplicationListButton::setSymbol(std::string name) {
    symbol_ = std::move(name);
    updateGeometry();
    update();
}

// The early return keeps a repeated call from starting a second timer. An id of 0 means that no
// timer runs, and std::exchange restores it while handing the old id to killTimer().
void ApplicationListButton::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    if (busy_)
        busyTimer_ = startTimer(80);
    else if (busyTimer_)
        killTimer(std::exchange(busyTimer_, 0));
    update();
}

void ApplicationListButton::timerEvent(QTimerEvent* event) {
    // Other ids belong to the base class, which runs timers of its own, such as the one for
    // auto-repeat.
    if (event->timerId() != busyTimer_) return QPushButton::timerEvent(event);
    // 30 degrees every 80 ms make a full turn in 12 ticks, or 960 ms.
    busyAngle_ = (busyAngle_ + 30) % 360;
    update();
}

QSize ApplicationListButton::sizeHint() const {
    int width = fontMetrics().horizontalAdvance(text());
    // The indicator takes the symbol's slot, so a button with a symbol keeps its width when it
    // turns busy. A 60 px text with a symbol gives 60 + 12 + 7 + 28 = 107 px.
    if (!symbol_.empty() || busy_) width += symbolSide + 7;
    return {width + 2 * horizontalPadding, buttonHeight};
}

void ApplicationListButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto current = look();
    QColor colour = current.colour;
    // Dims the text, symbol and indicator only; the fill and outline below use the undimmed
    // colour.
    if (!isEnabled()) colour.setAlphaF(0.45f);
    QPainterPath shape;
    // Half a pixel of inset puts the 1 px outline on pixel centres, which keeps its straight edges
    // sharp.
    QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(bounds, 10, 10);
    painter.fillPath(shape, withOpacity(current.colour, current.fillOpacity));
    painter.setPen(QPen(withOpacity(current.colour, current.outlineOpacity), 1));
    painter.drawPath(shape);

    int contentWidth = sizeHint().width() - 2 * horizontalPadding;
    double x = (width() - contentWidth) / 2.0;
    double middle = height() / 2.0;
    if (busy_) {
        QRectF spinner(x, middle - symbolSide / 2.0, symbolSide, symbolSide);
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        // drawArc() counts in sixteenths of a degree, counter-clockwise, so the negated start
        // angle turns the 270-degree arc clockwise.
        painter.drawArc(spinner.adjusted(1, 1, -1, -1), -busyAngle_ * 16, 270 * 16);
        x += symbolSide + 7;
    } else if (!symbol_.empty()) {
        auto pixmap = cachedSymbolIcon(symbol_, colour, symbolSide).pixmap(symbolSide, symbolSide);
        painter.drawPixmap(QPointF(x, middle - symbolSide / 2.0), pixmap);
        x += symbolSide + 7;
    }
    painter.setPen(colour);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (showsFocus(*this)) drawFocusRing(painter, bounds, 10, palette());
}

}  // namespace velmar::app
