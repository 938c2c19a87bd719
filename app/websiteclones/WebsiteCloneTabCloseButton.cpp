/*
 * Draws a tab's close mark through the widget style and leaves clicking to the button base class.
 * Entering and leaving only schedule a repaint; paintEvent works out the hover, press and
 * current-tab look afresh from the widget and its parent tab bar.
 */
#include "app/websiteclones/WebsiteCloneTabCloseButton.h"

#include <QPainter>
#include <QStyleOption>
#include <QTabBar>

namespace velmar::app {

WebsiteCloneTabCloseButton::WebsiteCloneTabCloseButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("websiteCloneCloseTab"));
    // Keys close the current tab (Ctrl+W); a reader reaches the button through its tab.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    resize(sizeHint());
}

QSize WebsiteCloneTabCloseButton::sizeHint() const {
    // A style sheet may change the metrics, so the widget is polished before they are read.
    ensurePolished();
    return {style()->pixelMetric(QStyle::PM_TabCloseIndicatorWidth, nullptr, this),
            style()->pixelMetric(QStyle::PM_TabCloseIndicatorHeight, nullptr, this)};
}

void WebsiteCloneTabCloseButton::enterEvent(QEnterEvent* event) {
    if (isEnabled()) update();
    QAbstractButton::enterEvent(event);
}

void WebsiteCloneTabCloseButton::leaveEvent(QEvent* event) {
    if (isEnabled()) update();
    QAbstractButton::leaveEvent(event);
}

void WebsiteCloneTabCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    option.state |= QStyle::State_AutoRaise;
    // Hover and press exclude each other: a button held down under the mouse is sunken, not
    // raised.
    if (isEnabled() && underMouse() && !isDown()) option.state |= QStyle::State_Raised;
    if (isDown()) option.state |= QStyle::State_Sunken;
    if (auto* strip = qobject_cast<QTabBar*>(parentWidget())) {
        int index = strip->currentIndex();
        auto side = QTabBar::ButtonPosition(style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, strip));
        // Only the current tab's button gets the selected look. With no current tab the index is
        // -1, tabButton returns null and nothing matches.
        if (strip->tabButton(index, side) == this) option.state |= QStyle::State_Selected;
    }
    style()->drawPrimitive(QStyle::PE_IndicatorTabClose, &option, &painter, this);
}

}  // namespace velmar::app
