/*
 * Shows a clone's icon as a 30 by 30 button made of two stacked children: the icon view and a
 * pencil overlay that is hidden until the pointer enters. The button paints nothing itself and
 * keeps the mouse events, which both children let through. Enter and leave switch the overlay,
 * while setIcon replaces the content of the view below.
 */
#include "app/screens/websiteclones/WebsiteCloneEditableIcon.h"

#include <QPainter>
#include <QPainterPath>

#include "app/kit/AppIconView.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/websiteclones/WebsiteScreenText.h"

namespace velmar::app {
namespace {

// The dark rounded square with the pencil, over the icon while the pointer is on it.
class EditOverlay final : public QWidget {
public:
    explicit EditOverlay(QWidget* parent) : QWidget(parent) {
        // Hit testing skips the overlay, so the button below gets the press directly.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("websiteClone.iconOverlay"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        // The alpha 0.48 * 255 is 122.4, cut to 122.
        painter.fillPath(shape, QColor(0, 0, 0, int(0.48 * 255)));
        QPixmap pencil = symbolPixmap("square.and.pencil", 13, Qt::white, devicePixelRatioF());
        // Centring needs the logical size: a pencil 26 pixels wide at ratio 2 counts as 13 and
        // starts at (30 - 13) / 2 = 8.5.
        QSizeF size = pencil.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pencil);
    }
};

}  // namespace

WebsiteCloneEditableIcon::WebsiteCloneEditableIcon(QWidget* parent)
    : QAbstractButton(parent),
      icon_(new AppIconView(AppIconContent{"network", WorkspaceAccent::mint, std::nullopt, side, std::nullopt}, this)),
      overlay_(new EditOverlay(this)) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The overlay is created after the icon view, so it stacks above it.
    overlay_->setGeometry(0, 0, side, side);
    overlay_->hide();
}

void WebsiteCloneEditableIcon::setIcon(const std::optional<Bytes>& iconData, std::optional<CloneBadge> badge,
                                       const QString& name) {
    icon_->setContent(AppIconContent{"network", WorkspaceAccent::mint, imageFrom(iconData), side, std::move(badge)});
    setAccessibleDescription(name);
}

// QAbstractButton leaves this pure virtual; it is empty because the children do the drawing.
void WebsiteCloneEditableIcon::paintEvent(QPaintEvent*) {}

void WebsiteCloneEditableIcon::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    overlay_->show();
    QAbstractButton::enterEvent(event);
}

void WebsiteCloneEditableIcon::leaveEvent(QEvent* event) {
    hovering_ = false;
    overlay_->hide();
    QAbstractButton::leaveEvent(event);
}

}  // namespace velmar::app
