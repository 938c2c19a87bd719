/*
 * Draws an application's icon from the shared cache, or a rounded placeholder, and asks for that
 * icon only while shown. Showing leads to request(), hiding or destruction to release(), and
 * requested_ records whether a request is open, so that each is matched by one release. The view
 * keeps no image: when the cache announces its path or a clearing, it repaints and looks the icon
 * up again.
 */
#include "app/screens/uninstall/ApplicationUninstallIconView.h"

#include <QPainter>
#include <QPainterPath>

#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/uninstall/ApplicationUninstallIconCache.h"

namespace velmar::app {

ApplicationUninstallIconView::ApplicationUninstallIconView(ApplicationUninstallIconCache& cache, QString applicationPath,
                                                           QWidget* parent)
    : QWidget(parent), cache_(cache), path_(std::move(applicationPath)) {
    setFixedSize(side, side);
    setAccessibleName({});
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&cache_, &ApplicationUninstallIconCache::iconLoaded, this, [this](const QString& path) {
        if (path == path_) update();
    });
    connect(&cache_, &ApplicationUninstallIconCache::iconsRemoved, this, qOverload<>(&QWidget::update));
}

// Covers a view destroyed while still shown, whose path would otherwise stay counted in the cache;
// the cache must therefore outlive the view.
ApplicationUninstallIconView::~ApplicationUninstallIconView() { release(); }

void ApplicationUninstallIconView::setApplicationPath(QString path) {
    if (path == path_) return;
    // Read before release() clears it. The release in turn comes before path_ changes, because it
    // gives back whatever path_ holds.
    bool shown = requested_;
    release();
    path_ = std::move(path);
    if (shown) request();
    update();
}

bool ApplicationUninstallIconView::showsIcon() const {
    auto icon = cache_.cachedIcon(path_);
    return icon && !icon->isNull();
}

void ApplicationUninstallIconView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    request();
}

void ApplicationUninstallIconView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    release();
}

void ApplicationUninstallIconView::request() {
    if (requested_) return;
    requested_ = true;
    cache_.loadIcon(path_);
}

void ApplicationUninstallIconView::release() {
    if (!std::exchange(requested_, false)) return;
    cache_.releaseIcon(path_);
}

void ApplicationUninstallIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (auto icon = cache_.cachedIcon(path_); icon && !icon->isNull()) {
        // Fits the longer side to the tile and centres the rest: a 92 by 46 image becomes 46 by
        // 23, drawn 11.5 below the top.
        QSizeF size = QSizeF(icon->size()).scaled(QSizeF(side, side), Qt::KeepAspectRatio);
        QRectF target(QPointF((side - size.width()) / 2, (side - size.height()) / 2), size);
        painter.drawImage(target, *icon);
        return;
    }
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(tile, withOpacity(palette().color(QPalette::Text), 0.08));
    auto symbol = cachedSymbolIcon("app", withOpacity(palette().color(QPalette::Text), 0.35), 20).pixmap(20, 20);
    painter.drawPixmap(QPointF((side - 20) / 2.0, (side - 20) / 2.0), symbol);
}

}  // namespace velmar::app
