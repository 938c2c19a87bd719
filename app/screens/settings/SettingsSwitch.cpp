/*
 * Draws a checkbox as a sliding switch at a fixed size and leaves its state, clicks and keys to
 * QCheckBox. Painting reads the checked, enabled and focus state afresh each time and keeps
 * nothing between calls.
 */
#include "app/screens/settings/SettingsSwitch.h"

#include <QPainter>
#include <QPainterPath>

#include "app/kit/AccessibleControls.h"
#include "app/kit/FocusRing.h"
#include "app/kit/Palette.h"

namespace velmar::app {

SettingsSwitch::SettingsSwitch(QWidget* parent) : QCheckBox(parent) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The whole drawn switch, not the box a checkbox would draw; toggled as a click toggles it.
    announceAsClickable(*this, QAccessible::CheckBox);
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the outline. At 38 by 22 the track is 36 by 20 with a radius of
    // 10, and the knob is 16 wide: its left edge is at 1 + 2 = 3 when off and at 37 - 2 - 16 = 19
    // when on.
    QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    double radius = track.height() / 2;
    QColor fill = isChecked() ? Palette::brand() : Palette::controlFill(palette());
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5);
    painter.setPen(QPen(Palette::hairline(palette()), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    double knob = track.height() - 4;
    double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (showsFocus(*this)) drawFocusRing(painter, QRectF(rect()), height() / 2.0, palette());
}

}  // namespace velmar::app
