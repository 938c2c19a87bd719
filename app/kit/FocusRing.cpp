/*
 * Draws the focus ring, either from a control's own painting or through an overlay laid over it.
 * Both drawing functions move the shape inwards and share one stroking helper that restores the
 * painter's state. The overlay filters its parent's events: focus that did not come from the mouse
 * sizes, raises and shows it, and losing focus hides it.
 */
#include "app/kit/FocusRing.h"

#include <algorithm>

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPalette>

namespace velmar::app {

namespace {

constexpr double ringWidth = 2;
// The inner ring keeps a band of the fill between itself and the edge.
constexpr double innerInset = 3;

void strokeRoundedRect(QPainter& painter, const QRectF& bounds, double cornerRadius, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, ringWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.restore();
}

}  // namespace

bool showsFocus(const QWidget& control) {
    // Qt keeps this attribute on the top-level window, not on the control, so it has to be asked
    // there.
    return control.hasFocus() && control.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QColor focusRingColour(const QPalette& palette) { return palette.color(QPalette::Highlight); }

void drawFocusRing(QPainter& painter, const QRectF& bounds, double cornerRadius, const QPalette& palette) {
    // The pen's middle half its width inside the edge, so that the whole ring is drawn.
    const double half = ringWidth / 2;
    strokeRoundedRect(painter, bounds.adjusted(half, half, -half, -half), std::max(0.0, cornerRadius - half),
                      focusRingColour(palette));
}

void drawInnerFocusRing(QPainter& painter, const QRectF& bounds, double cornerRadius, const QColor& ink) {
    // 3 + 2 / 2 = 4, so the stroke covers 3 to 5 units from the edge; a corner radius of 6 becomes
    // 2, and one below 4 becomes square.
    const double inset = innerInset + ringWidth / 2;
    strokeRoundedRect(painter, bounds.adjusted(inset, inset, -inset, -inset), std::max(0.0, cornerRadius - inset), ink);
}

FocusRingOverlay::FocusRingOverlay(QWidget& control, double cornerRadius)
    : QWidget(&control), cornerRadius_(cornerRadius) {
    // The overlay lies on top of the control, so clicks have to pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    control.installEventFilter(this);
}

bool FocusRingOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parent()) return false;
    switch (event->type()) {
        case QEvent::FocusIn:
            if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason || !showsFocus(*parentWidget()))
                break;
            setGeometry(parentWidget()->rect());
            raise();
            show();
            break;
        case QEvent::FocusOut:
            hide();
            break;
        case QEvent::Resize:
            // The overlay is in no layout, so it follows the control's size by hand.
            setGeometry(parentWidget()->rect());
            break;
        default:
            break;
    }
    // False lets the control still handle the event itself.
    return false;
}

void FocusRingOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFocusRing(painter, QRectF(rect()), cornerRadius_, palette());
}

}  // namespace velmar::app
