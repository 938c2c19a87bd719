/*
 * Shows a status as a tinted capsule whose size is worked out from its title and mark. Setting a
 * status stores the values, fixes the new size and asks for a repaint. Painting looks for a kept
 * picture under a key made of everything the pill shows, so pills that look alike share one
 * drawing, and the capsule is drawn only when none is kept.
 */
#include "app/kit/StatusPill.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/model/SymbolImages.h"
#include "app/kit/KeptPictures.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"

namespace velmar::app {

namespace {

constexpr double horizontalPadding = 9;
constexpr double gap = 5;
constexpr double dotSide = 6;
constexpr double symbolSide = 9;
constexpr int titlePixelSize = 11;

}  // namespace

StatusPill::StatusPill(QString title, QColor colour, std::optional<std::string> symbolName, QWidget* parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStatus(std::move(title), colour, std::move(symbolName));
}

void StatusPill::setStatus(QString title, QColor colour, std::optional<std::string> symbolName) {
    title_ = std::move(title);
    colour_ = colour;
    symbolName_ = std::move(symbolName);
    setAccessibleName(title_);
    // Has to follow the new title and symbol, since the size is computed from both.
    setFixedSize(sizeHint());
    update();
}

QFont StatusPill::titleFont() const {
    QFont font = this->font();
    font.setPixelSize(titlePixelSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

double StatusPill::markWidth() const { return symbolName_ ? symbolSide : dotSide; }

QSize StatusPill::sizeHint() const {
    const double text = QFontMetricsF(titleFont()).horizontalAdvance(title_);
    // With a dot and a title 40.2 wide: 18 + 6 + 5 + 40.2 = 69.2, rounded up to 70 so the text is
    // not cut.
    return {static_cast<int>(std::ceil(2 * horizontalPadding + markWidth() + gap + text)), pillHeight};
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = titleFont();
    // Anything new that changes the drawing must join this key, or a pill would show another's
    // picture. The three strings go in with one call, so a "%1" inside a title is not taken for a
    // placeholder.
    const QString key = QStringLiteral("pill|%1|%2|%3|%4")
                            .arg(colour_.rgba(), 8, 16)
                            .arg(QString::fromStdString(symbolName_.value_or(std::string())), font.key(), title_);
    painter.drawPixmap(0, 0, keptPicture(key, size(), devicePixelRatioF(), [&](QPainter& picture) { paintPill(picture, font); }));
}

void StatusPill::paintPill(QPainter& painter, const QFont& font) const {
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, withOpacity(colour_, 0.11));

    const double middle = bounds.center().y();
    double x = horizontalPadding;
    if (symbolName_) {
        const double ratio = devicePixelRatioF();
        // Asked for in device pixels to stay sharp. Without an image the mark's space stays empty
        // and the title keeps its place.
        if (auto symbol = cachedTintedSymbol(*symbolName_, QSizeF(symbolSide, symbolSide) * ratio, colour_))
            painter.drawImage(QRectF(x, middle - symbolSide / 2, symbolSide, symbolSide), *symbol);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(x, middle - dotSide / 2, dotSide, dotSide));
    }
    // The title starts at 9 + 6 + 5 = 20 after a dot and at 9 + 9 + 5 = 23 after a symbol.
    x += markWidth() + gap;
    painter.setFont(font);
    painter.setPen(colour_);
    painter.drawText(QRectF(x, 0, bounds.width() - x, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     title_);
}

}  // namespace velmar::app
