/*
 * Turns a ring of spokes in place of a button's icon. The timer steps the frame counter, and each
 * step fetches that frame's picture through keptPicture and sets it as the icon. The timer is also
 * the running state, so no separate flag has to agree with it.
 */
#include "app/kit/ButtonActivityIndicator.h"

#include <cmath>

#include <QAbstractButton>
#include <QIcon>
#include <QPainter>

#include "app/kit/KeptPictures.h"

namespace velmar::app {

ButtonActivityIndicator::ButtonActivityIndicator(QAbstractButton& button, QColor colour, int side)
    : QObject(&button), button_(button), colour_(colour), side_(side) {
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        frame_ = (frame_ + 1) % frameCount;
        showFrame();
    });
}

void ButtonActivityIndicator::setRunning(bool running) {
    if (running == isRunning()) return;
    if (!running) return timer_.stop();
    // Each start begins at frame 0 and shows it at once; waiting for the timer would leave the old
    // icon up for the first 80 ms.
    frame_ = 0;
    showFrame();
    timer_.start();
}

void ButtonActivityIndicator::showFrame() {
    const double ratio = button_.devicePixelRatioF();
    const QString key = QStringLiteral("activity|%1|%2").arg(colour_.rgba(), 8, 16).arg(frame_);
    QPixmap picture = keptPicture(key, QSize(side_, side_), ratio, [this](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(side_ / 2.0, side_ / 2.0);
        const double outer = side_ / 2.0 - 1;
        const double inner = outer * 0.45;
        // The leading spoke is opaque; those behind it fade.
        for (int spoke = 0; spoke < frameCount; ++spoke) {
            // The age counts how far a spoke trails the leading one, and adding frameCount keeps
            // the remainder from going negative. At frame 2, spoke 2 has age 0 and full alpha,
            // while spoke 3 has age 11 and a quarter of it.
            int age = (frame_ - spoke + frameCount) % frameCount;
            QColor colour = colour_;
            colour.setAlphaF(colour_.alphaF() * (1.0 - 0.75 * age / double(frameCount - 1)));
            painter.setPen(QPen(colour, std::max(1.5, side_ / 9.0), Qt::SolidLine, Qt::RoundCap));
            const double angle = 2 * M_PI * spoke / frameCount - M_PI / 2;
            painter.drawLine(QPointF(inner * std::cos(angle), inner * std::sin(angle)),
                             QPointF(outer * std::cos(angle), outer * std::sin(angle)));
        }
    });
    button_.setIcon(QIcon(picture));
}

}  // namespace velmar::app
