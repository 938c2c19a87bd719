#include "app/kit/CardSurface.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/kit/Palette.h"

namespace velmar::app {

CardSurface::CardSurface(int padding, QWidget* parent) : QFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(withOpacity(Qt::black, 0.035));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
}

CardSurface* CardSurface::wrapping(QWidget* content, int padding, QWidget* parent) {
    auto* card = new CardSurface(padding, parent);
    card->layout()->addWidget(content);
    return card;
}

void CardSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(shape, Palette::cardBackground(palette()));
    painter.strokePath(shape, QPen(Palette::hairline(palette()), 1));
}

}  // namespace velmar::app
