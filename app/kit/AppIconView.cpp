/*
 * Shows an application's icon, either its image or a coloured tile with a symbol, with an optional
 * badge on top, and can report drags made on it. Painting asks keptPicture() for a picture under
 * the key from pictureKey(), with paintContent() as the way to draw it, so content that changes
 * the drawing has to change the key as well. A drag runs from press through move to release, with
 * its state in dragStart_ and dragging_. The handler receives the whole offset from the press
 * point each time, not the step since the last call.
 */
#include "app/kit/AppIconView.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/model/SymbolImages.h"
#include "app/kit/CloneBadgeView.h"
#include "app/kit/KeptPictures.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"

namespace velmar::app {

namespace {

// A drag starts once the pointer has moved this far.
constexpr double minimumDragDistance = 1.0;

QPainterPath roundedSquare(double side, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    return path;
}

}  // namespace

AppIconView::AppIconView(AppIconContent content, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setContent(std::move(content));
}

void AppIconView::setContent(AppIconContent content) {
    content_ = std::move(content);
    content_.size = std::max(content_.size, 0.0);
    // Rounded up so a fractional size fits: 47.5 gives a widget of 48 pixels, while the drawing
    // still uses 47.5.
    const int side = static_cast<int>(std::ceil(content_.size));
    setFixedSize(side, side);
    update();
}

void AppIconView::setBadgeDragHandler(BadgeDragHandler handler, const QString& accessibleName) {
    onBadgeDrag_ = std::move(handler);
    // Changing the handler drops a drag in progress: the new handler hears nothing until the next
    // press. An empty handler turns dragging off.
    dragStart_.reset();
    dragging_ = false;
    if (onBadgeDrag_) {
        setObjectName(QStringLiteral("wizard.badgeDragHandle"));
        setAccessibleName(accessibleName);
        setCursor(Qt::OpenHandCursor);
    } else {
        setObjectName({});
        setAccessibleName({});
        unsetCursor();
    }
}

QSize AppIconView::sizeHint() const {
    const int side = static_cast<int>(std::ceil(content_.size));
    return {side, side};
}

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, keptPicture(pictureKey(), size(), devicePixelRatioF(), [this](QPainter& picture) {
                           // The painter here draws the kept picture, not the widget, so the
                           // widget's font is handed over; the key includes the font too.
                           picture.setFont(font());
                           picture.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
                           paintContent(picture);
                       }));
}

QString AppIconView::pictureKey() const {
    // Must be the same test as in paintContent(), where a null image also falls back to the tile.
    // The image is identified by its cacheKey(), which spares comparing pixels.
    const bool image = content_.applicationIcon && !content_.applicationIcon->isNull();
    QString key = QStringLiteral("icon|%1|%2|%3")
                      .arg(content_.size)
                      .arg(image ? QStringLiteral("image:%1").arg(content_.applicationIcon->cacheKey())
                                 : QStringLiteral("tile:%1:%2").arg(int(content_.accent)).arg(QString::fromStdString(content_.symbolName)))
                      .arg(font().key());
    if (const auto& badge = content_.badge)
        key += QStringLiteral("|badge:%1:%2:%3,%4,%5:%6,%7:%8")
                   .arg(int(badge->content.kind))
                   .arg(QString::fromStdString(badge->content.value))
                   .arg(badge->color.red).arg(badge->color.green).arg(badge->color.blue)
                   .arg(badge->position.horizontal).arg(badge->position.vertical)
                   .arg(badge->scale.value);
    return key;
}

void AppIconView::paintContent(QPainter& painter) const {
    if (content_.applicationIcon && !content_.applicationIcon->isNull())
        paintImage(painter, *content_.applicationIcon);
    else
        paintTile(painter);
    // Drawn last to lie over the icon. paintImage() has restored the painter by now, so its
    // rounded clip does not cut the badge.
    if (content_.badge) {
        const CloneBadge& badge = *content_.badge;
        const QRectF frame = CloneBadgeView::frameOnIcon(badge, content_.size);
        CloneBadgeView(badge, frame.height()).paint(painter, frame);
    }
}

void AppIconView::paintImage(QPainter& painter, const QImage& image) const {
    const double side = content_.size;
    painter.save();
    painter.setClipPath(roundedSquare(side, 0.22 * side));
    // The whole image is kept and centred: 200 by 100 in a side of 50 becomes 50 by 25, placed
    // 12.5 from the top.
    QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(QPointF((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted), image);
    painter.restore();
}

void AppIconView::paintTile(QPainter& painter) const {
    const double side = content_.size;
    const QColor accent = accentColor(content_.accent);
    QLinearGradient gradient(QPointF(0, 0), QPointF(side, side));
    gradient.setColorAt(0, withOpacity(accent, 0.78));
    gradient.setColorAt(1, accent);
    painter.fillPath(roundedSquare(side, 0.27 * side), gradient);

    const double symbolSide = 0.42 * side;
    const double ratio = devicePixelRatioF();
    // The symbol is requested in device pixels and drawn into a box in widget units, which keeps
    // it sharp: a side of 100 at ratio 2 asks for 84 pixels and fills a box of 42, 29 from each
    // edge. Without a symbol the tile stays plain.
    if (auto symbol = cachedTintedSymbol(content_.symbolName, QSizeF(symbolSide, symbolSide) * ratio, Qt::white)) {
        const QRectF box((side - symbolSide) / 2, (side - symbolSide) / 2, symbolSide, symbolSide);
        painter.drawImage(box, *symbol);
    }
}

void AppIconView::mousePressEvent(QMouseEvent* event) {
    // The base class ignores the event, so a press that is not for dragging can reach the parent
    // widget.
    if (!onBadgeDrag_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragStart_ = event->position();
    dragging_ = false;
    event->accept();
}

void AppIconView::mouseMoveEvent(QMouseEvent* event) {
    if (!onBadgeDrag_ || !dragStart_) return QWidget::mouseMoveEvent(event);
    const QPointF moved = event->position() - *dragStart_;
    // The threshold counts only until the drag begins: a move of (0.6, 0.6) is about 0.85 long and
    // is ignored, but once dragging, even a return to the start is reported.
    if (!dragging_ && std::hypot(moved.x(), moved.y()) < minimumDragDistance) return;
    dragging_ = true;
    onBadgeDrag_(QSizeF(moved.x(), moved.y()), false);
    event->accept();
}

void AppIconView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button leaves the drag running.
    if (!onBadgeDrag_ || !dragStart_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const QPointF moved = event->position() - *dragStart_;
    const bool wasDragging = dragging_;
    // Cleared before the final call, so the handler runs with the drag already over in this view.
    // Its true argument marks the last offset, where moves pass false.
    dragStart_.reset();
    dragging_ = false;
    // A press without movement is no drag.
    if (wasDragging) onBadgeDrag_(QSizeF(moved.x(), moved.y()), true);
    event->accept();
}

}  // namespace velmar::app
