/*
 * Paints a rounded card and its soft shadow from kept pictures. The body is drawn in paintEvent,
 * while the shadow, which lies outside the widget's rectangle, comes from a graphics effect or
 * from paintShadow when a container draws it. Both shadow paths share shadowPicture and the same
 * offsets, so they place it alike. The picture is made by filling the card shape in black,
 * blurring its alpha with three box passes each way and then fading it.
 */
#include "app/kit/CardSurface.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QGraphicsEffect>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/KeptPictures.h"
#include "app/kit/Palette.h"

namespace velmar::app {
namespace {

// The shadow: black at a faint opacity, blurred about 10 points, 4 points down.
constexpr double shadowOpacity = 0.035;
constexpr int shadowBlurRadius = 4;                  // box radius of each of three passes
constexpr int shadowExtent = 3 * shadowBlurRadius;  // how far the blur reaches past the card
constexpr int shadowOffset = 4;

QPainterPath cardShape(const QRectF& frame) {
    QPainterPath shape;
    shape.addRoundedRect(frame, CardSurface::cornerRadius, CardSurface::cornerRadius);
    return shape;
}

// One pass of a box blur over the alpha of `image` along rows (or columns).
void boxBlurAlpha(QImage& image, int radius, bool alongRows) {
    const int width = image.width();
    const int height = image.height();
    const int lines = alongRows ? height : width;
    const int length = alongRows ? width : height;
    const int window = 2 * radius + 1;
    // A copy of the line's alpha, needed because the pixels are overwritten while later sums still
    // have to subtract and add the unblurred values.
    std::vector<int> source(std::size_t(length), 0);
    for (int line = 0; line < lines; ++line) {
        auto pixel = [&](int at) -> QRgb& {
            return reinterpret_cast<QRgb*>(image.scanLine(alongRows ? line : at))[alongRows ? at : line];
        };
        for (int at = 0; at < length; ++at) source[std::size_t(at)] = qAlpha(pixel(at));
        int sum = 0;
        // The window centred on the first pixel; positions beyond the image count as transparent.
        for (int at = -radius; at <= radius; ++at) sum += at >= 0 && at < length ? source[std::size_t(at)] : 0;
        for (int at = 0; at < length; ++at) {
            // Adding half the window rounds to the nearest value. With radius 4 the window is 9,
            // and at the edge of an opaque line five pixels sum to 1275, which gives 142 rather
            // than 141.
            int alpha = (sum + window / 2) / window;
            pixel(at) = qRgba(0, 0, 0, alpha);
            // The sum slides by one pixel, dropping one value and adding one, so the cost does not
            // grow with the radius.
            int leaving = at - radius;
            int entering = at + radius + 1;
            if (leaving >= 0) sum -= source[std::size_t(leaving)];
            if (entering < length) sum += source[std::size_t(entering)];
        }
    }
}

// The shadow of a card of `size`, reaching `shadowExtent` past it on every side.
QPixmap shadowPicture(QSize size, double ratio) {
    // Room for the blur on both sides: a card of 100 by 50 needs a picture of 124 by 74.
    const QSize whole = size + QSize(2 * shadowExtent, 2 * shadowExtent);
    return keptPicture(QStringLiteral("card.shadow"), whole, ratio, [&](QPainter& painter) {
        QImage image(whole * ratio, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the blur writes to the image's pixels
            // directly.
            QPainter shape(&image);
            shape.setRenderHint(QPainter::Antialiasing);
            shape.scale(ratio, ratio);
            shape.fillPath(cardShape(QRectF(QPointF(shadowExtent, shadowExtent), QSizeF(size))), Qt::black);
        }
        // The blur works in device pixels. At ratio 2 the radius is 8, so three passes reach 24
        // pixels, which is the 12 points of shadowExtent again.
        const int radius = std::max(1, int(std::lround(shadowBlurRadius * ratio)));
        for (int pass = 0; pass < 3; ++pass) {
            boxBlurAlpha(image, radius, true);
            boxBlurAlpha(image, radius, false);
        }
        // Premultiplied black: scaling the alpha scales the pixel.
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgba(0, 0, 0, int(std::lround(qAlpha(line[x]) * shadowOpacity)));
        }
        // Set only after the drawing: the shape was scaled by hand above, and an image already
        // carrying the ratio would have been scaled twice.
        image.setDevicePixelRatio(ratio);
        painter.drawImage(QPointF(0, 0), image);
    });
}

// Draws the card's kept shadow under it: no offscreen copy of the card, no blur per paint.
class CardShadowEffect final : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    // Tells Qt how far the effect paints outside the card: 12 at the sides, 8 above and 16 below.
    // A smaller rectangle would cut the shadow off or leave traces of it when the card moves.
    QRectF boundingRectFor(const QRectF& rect) const override {
        return rect.adjusted(-shadowExtent, std::min(0, shadowOffset - shadowExtent), shadowExtent,
                             shadowExtent + shadowOffset);
    }

protected:
    void draw(QPainter* painter) override {
        const QRectF card = sourceBoundingRect(Qt::LogicalCoordinates);
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The shape starts 12 points into the picture, so placing the picture at -12, -8 from the
        // card's corner puts the shadow straight below it, 4 points down.
        if (!card.isEmpty())
            painter->drawPixmap(card.topLeft() + QPointF(-shadowExtent, shadowOffset - shadowExtent),
                                shadowPicture(card.size().toSize(), ratio));
        drawSource(painter);
    }
};

}  // namespace

CardSurface::CardSurface(int padding, QWidget* parent) : QFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    // The card owns the effect, and setting another one or null deletes it.
    setGraphicsEffect(new CardShadowEffect(this));
    announceAs(*this, QAccessible::Grouping);
}

// From here on the card has no shadow of its own; it shows one only where paintShadow is called
// with its geometry.
void CardSurface::setShadowPaintedByContainer() { setGraphicsEffect(nullptr); }

// Left, top, right and bottom come to 12, 8, 12 and 16, the same reach as the effect's bounding
// rectangle.
QMargins CardSurface::shadowMargins() {
    return {shadowExtent, std::max(0, shadowExtent - shadowOffset), shadowExtent, shadowExtent + shadowOffset};
}

// The geometry is in the painter's coordinates. This must run before the card itself is painted,
// or the shadow covers it.
void CardSurface::paintShadow(QPainter& painter, const QRect& geometry) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(geometry.topLeft() + QPoint(-shadowExtent, shadowOffset - shadowExtent),
                       shadowPicture(geometry.size(), ratio));
}

CardSurface* CardSurface::wrapping(QWidget* content, int padding, QWidget* parent) {
    auto* card = new CardSurface(padding, parent);
    card->layout()->addWidget(content);
    return card;
}

void CardSurface::paintEvent(QPaintEvent*) {
    if (size().isEmpty()) return;
    QPainter painter(this);
    // A kept picture: filling and outlining a large rounded shape at every paint is costly.
    const QColor fill = Palette::cardBackground(palette());
    const QColor outline = Palette::hairline(palette());
    // Both colours are in the key, so a palette change gets a new picture; size and ratio are
    // passed beside it.
    const QString key = QStringLiteral("card.body|%1|%2").arg(fill.rgba(), 8, 16).arg(outline.rgba(), 8, 16);
    painter.drawPixmap(0, 0, keptPicture(key, size(), devicePixelRatioF(), [&](QPainter& picture) {
                           picture.setRenderHint(QPainter::Antialiasing);
                           QPainterPath shape = cardShape(QRectF(QPointF(0, 0), QSizeF(size())).adjusted(0.5, 0.5, -0.5, -0.5));
                           picture.fillPath(shape, fill);
                           picture.strokePath(shape, QPen(outline, 1));
                       }));
}

}  // namespace velmar::app
