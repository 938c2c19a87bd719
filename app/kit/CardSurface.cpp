#include "app/kit/CardSurface.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <qdrawutil.h>
#include <vector>

#include "app/kit/Palette.h"

namespace velmar::app {
namespace {

constexpr double shadowOpacity = 0.035;
constexpr int shadowBlurRadius = 20;
constexpr int shadowOffsetY = 4;

// One pass of a box blur of `radius` over the rows (`horizontal`) or the columns.
void boxBlur(std::vector<float>& alpha, int side, int radius, bool horizontal) {
    std::vector<float> line(static_cast<std::size_t>(side));
    for (int across = 0; across < side; ++across) {
        auto at = [&](int along) -> float& {
            return horizontal ? alpha[std::size_t(across * side + along)] : alpha[std::size_t(along * side + across)];
        };
        float sum = 0;
        for (int along = -radius; along <= radius; ++along) sum += along >= 0 && along < side ? at(along) : 0;
        for (int along = 0; along < side; ++along) {
            line[std::size_t(along)] = sum / float(2 * radius + 1);
            const int leaving = along - radius;
            const int entering = along + radius + 1;
            if (leaving >= 0) sum -= at(leaving);
            if (entering < side) sum += at(entering);
        }
        for (int along = 0; along < side; ++along) at(along) = line[std::size_t(along)];
    }
}

// The shadow of the smallest card, blurred once: its corners and edges stretch to any card.
const QPixmap& shadowTile() {
    static const QPixmap tile = [] {
        const int reach = shadowBlurRadius + int(CardSurface::cornerRadius);
        const int side = 2 * reach + 1;
        QImage shape(side, side, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        {
            QPainter painter(&shape);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::black);
            const QRectF card(shadowBlurRadius, shadowBlurRadius, side - 2 * shadowBlurRadius, side - 2 * shadowBlurRadius);
            painter.drawRoundedRect(card, CardSurface::cornerRadius, CardSurface::cornerRadius);
        }
        std::vector<float> alpha(std::size_t(side * side));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) alpha[std::size_t(y * side + x)] = float(qAlpha(shape.pixel(x, y))) / 255.f;
        // Three box passes each way come close to the effect's gaussian.
        for (int pass = 0; pass < 3; ++pass) {
            boxBlur(alpha, side, shadowBlurRadius / 3, true);
            boxBlur(alpha, side, shadowBlurRadius / 3, false);
        }
        QImage shadow(side, side, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                shadow.setPixel(x, y, qRgba(0, 0, 0, qRound(alpha[std::size_t(y * side + x)] * shadowOpacity * 255)));
        return QPixmap::fromImage(shadow);
    }();
    return tile;
}

}  // namespace

CardSurface::CardSurface(int padding, QWidget* parent) : QFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(withOpacity(Qt::black, shadowOpacity));
    shadow->setBlurRadius(shadowBlurRadius);
    shadow->setOffset(0, shadowOffsetY);
    setGraphicsEffect(shadow);
}

void CardSurface::setShadowPaintedByContainer() { setGraphicsEffect(nullptr); }

QMargins CardSurface::shadowMargins() {
    return {shadowBlurRadius, shadowBlurRadius - shadowOffsetY, shadowBlurRadius, shadowBlurRadius + shadowOffsetY};
}

void CardSurface::paintShadow(QPainter& painter, const QRect& geometry) {
    const int reach = shadowBlurRadius + int(cornerRadius);
    const QRect target = geometry.translated(0, shadowOffsetY)
                             .adjusted(-shadowBlurRadius, -shadowBlurRadius, shadowBlurRadius, shadowBlurRadius);
    qDrawBorderPixmap(&painter, target, QMargins(reach, reach, reach, reach), shadowTile());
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
