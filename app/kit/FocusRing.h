#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;
class QPalette;

// How a control shows that it has the keyboard's focus, in both looks: a ring along its edge in
// the palette's highlight; on a filled control, whose fill would swallow that colour, a ring of
// its label's colour just inside the edge. As the desktop's style shows its focus frames, the
// ring is there once the keyboard has moved the focus in the window (Tab, a shortcut), not
// while only the mouse has.
namespace velmar::app {

// Whether `control` shows its focus now.
bool showsFocus(const QWidget& control);

QColor focusRingColour(const QPalette& palette);

// Around `bounds`, the control's own rounded shape.
void drawFocusRing(QPainter& painter, const QRectF& bounds, double cornerRadius, const QPalette& palette);

// Inside the filled shape `bounds`, in `ink`, the colour of what the fill carries.
void drawInnerFocusRing(QPainter& painter, const QRectF& bounds, double cornerRadius, const QColor& ink);

// The ring inside the edge of a control whose own drawing shows no focus (a flat button, a page
// that scrolls), shown while it shows its focus. Not where the mouse gave it the focus: a click on
// a page's text focuses the page, and a ring around all of it would only be in the way.
class FocusRingOverlay final : public QWidget {
public:
    // A child of `control`, living as long as it does.
    FocusRingOverlay(QWidget& control, double cornerRadius);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double cornerRadius_;
};

}  // namespace velmar::app
