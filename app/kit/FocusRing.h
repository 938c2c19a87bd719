#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QPalette;

// How a control shows that it has the keyboard's focus, in both looks: a ring along its edge in
// the palette's highlight; on a filled control, whose fill would swallow that colour, a ring of
// its label's colour just inside the edge.
namespace velmar::app {

QColor focusRingColour(const QPalette& palette);

// Around `bounds`, the control's own rounded shape.
void drawFocusRing(QPainter& painter, const QRectF& bounds, double cornerRadius, const QPalette& palette);

// Inside the filled shape `bounds`, in `ink`, the colour of what the fill carries.
void drawInnerFocusRing(QPainter& painter, const QRectF& bounds, double cornerRadius, const QColor& ink);

}  // namespace velmar::app
