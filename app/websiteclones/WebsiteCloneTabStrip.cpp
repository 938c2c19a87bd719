/*
 * Keeps an object for each tab in items_, so that accessibility events can name a tab whose index
 * shifts. insertTab and removeTab change items_ before QTabBar changes its tabs, and itemsAhead_
 * tells the tabInserted and tabRemoved hooks to leave the list alone. When QTabBar's own functions
 * are called directly, the hooks update the list instead. Close buttons sit on the side the style
 * asks for.
 */
#include "app/websiteclones/WebsiteCloneTabStrip.h"

#include <QAccessible>
#include <QStyle>
#include <algorithm>

#include "app/websiteclones/WebsiteCloneTabCloseButton.h"
#include "app/websiteclones/WebsiteCloneTabStripAccessibility.h"

namespace velmar::app {

WebsiteCloneTabItem::WebsiteCloneTabItem(WebsiteCloneTabStrip& strip) : QObject(&strip) {}

WebsiteCloneTabStrip& WebsiteCloneTabItem::strip() const { return *static_cast<WebsiteCloneTabStrip*>(parent()); }

// Gives -1 once the item has left items_, which is already so while its destroyed event is sent.
int WebsiteCloneTabItem::index() const { return strip().indexOfItem(this); }

WebsiteCloneTabStrip::WebsiteCloneTabStrip(QWidget* parent) : QTabBar(parent) {
    announceTabStrip(*this);
}

WebsiteCloneTabItem* WebsiteCloneTabStrip::item(int index) const {
    return index >= 0 && std::size_t(index) < items_.size() ? items_[std::size_t(index)] : nullptr;
}

int WebsiteCloneTabStrip::indexOfItem(const WebsiteCloneTabItem* item) const {
    auto found = std::ranges::find(items_, item);
    return found == items_.end() ? -1 : int(found - items_.begin());
}

namespace {

QTabBar::ButtonPosition closeSide(const QTabBar& strip) {
    return QTabBar::ButtonPosition(strip.style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, &strip));
}

}  // namespace

WebsiteCloneTabCloseButton* WebsiteCloneTabStrip::closeButton(int index) const {
    return qobject_cast<WebsiteCloneTabCloseButton*>(tabButton(index, closeSide(*this)));
}

int WebsiteCloneTabStrip::indexOfCloseButton(const QObject* button) const {
    for (int index = 0; index < count(); ++index)
        if (button && closeButton(index) == button) return index;
    return -1;
}

void WebsiteCloneTabStrip::setTabClosable(int index, bool closable, const QString& closeName) {
    if (index < 0 || index >= count()) return;
    auto* button = closeButton(index);
    if (!closable) {
        if (button) {
            // Clearing the slot does not delete the button. Deletion is deferred because this call
            // may come from within the button's own clicked signal.
            setTabButton(index, closeSide(*this), nullptr);
            button->hide();
            button->deleteLater();
        }
        return;
    }
    if (!button) {
        button = new WebsiteCloneTabCloseButton(this);
        // The index is looked up at the click, not captured: a button made for tab 2 must report 1
        // once tab 0 is removed.
        connect(button, &QAbstractButton::clicked, this, [this, button] {
            if (int at = indexOfCloseButton(button); at >= 0) emit tabCloseRequested(at);
        });
        setTabButton(index, closeSide(*this), button);
    }
    button->setToolTip(closeName);
    button->setAccessibleName(closeName);
}

int WebsiteCloneTabStrip::insertTab(int index, const QString& text) {
    // Settled before items_ is touched, so both lists use the same place: with 3 tabs, -1 and 7
    // both become 3.
    if (index < 0 || index > count()) index = count();
    auto* made = new WebsiteCloneTabItem(*this);
    items_.insert(items_.begin() + index, made);
    // QTabBar can emit signals during the insertion, such as currentChanged for a first tab, and a
    // handler that looks up an item must already find it.
    itemsAhead_ = true;
    const int inserted = QTabBar::insertTab(index, text);
    itemsAhead_ = false;
    QAccessibleEvent created(made, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
    return inserted;
}

void WebsiteCloneTabStrip::removeTab(int index) {
    if (index < 0 || index >= count() || std::size_t(index) >= items_.size()) return QTabBar::removeTab(index);
    auto* gone = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    itemsAhead_ = true;
    QTabBar::removeTab(index);
    itemsAhead_ = false;
    // The event carries a pointer to the item, so the item is deleted only after the event is
    // sent.
    QAccessibleEvent destroyed(gone, QAccessible::ObjectDestroyed);
    QAccessible::updateAccessibility(&destroyed);
    delete gone;
}

void WebsiteCloneTabStrip::tabInserted(int index) {
    QTabBar::tabInserted(index);
    if (itemsAhead_) return;
    auto* made = new WebsiteCloneTabItem(*this);
    items_.insert(items_.begin() + index, made);
    QAccessibleEvent created(made, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
}

void WebsiteCloneTabStrip::tabRemoved(int index) {
    QTabBar::tabRemoved(index);
    // When removeTab has already taken the item out, going on would delete the neighbour that
    // moved into its index.
    if (itemsAhead_ || index < 0 || std::size_t(index) >= items_.size()) return;
    auto* gone = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    QAccessibleEvent destroyed(gone, QAccessible::ObjectDestroyed);
    QAccessible::updateAccessibility(&destroyed);
    delete gone;
}

}  // namespace velmar::app
