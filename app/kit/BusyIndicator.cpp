/*
 * Draws three quarters of a ring and turns it with a timer that runs only while the widget is
 * shown.
 */
#include "app/kit/BusyIndicator.h"

#include <QPainter>

namespace velmar::app {

BusyIndicator::BusyIndicator(int side, QColor colour, QWidget* parent)
    : QWidget(parent), side_(side), colour_(colour) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms make a turn in 0.96 seconds.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour_, std::max(1.5, side_ / 8.0), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Half the stroke falls outside the arc's line, so without an inset the widget's edge would
    // cut it.
    const double inset = pen.widthF();
    QRectF bounds = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Angles are in sixteenths of a degree and run anticlockwise, so the minus turns the ring
    // clockwise.
    painter.drawArc(bounds, -angle_ * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent*) { timer_.start(); }
void BusyIndicator::hideEvent(QHideEvent*) { timer_.stop(); }

}  // namespace velmar::app
