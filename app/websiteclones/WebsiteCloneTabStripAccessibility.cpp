/*
 * Answers Qt's accessibility queries for a tab strip, its tabs and their close buttons. A factory
 * picks the adapter by the object's type. The adapters hold no state of their own: they ask the
 * strip anew on each query, so a tab's index is right even after others were inserted or removed.
 * Going down, the strip leads to tab items and then scroll buttons, and a tab to its close button;
 * going up, the button finds its tab through the strip.
 */
#include "app/websiteclones/WebsiteCloneTabStripAccessibility.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QToolButton>

#include "app/kit/PlainText.h"
#include "app/websiteclones/WebsiteCloneTabCloseButton.h"
#include "app/websiteclones/WebsiteCloneTabStrip.h"

namespace velmar::app {
namespace {

// The scroll arrows Qt adds to a strip too narrow for its tabs.
QList<QToolButton*> scrollButtons(const WebsiteCloneTabStrip& strip) {
    // The search goes by type and parent, not by visibility, so scroll buttons that are hidden
    // count as children too.
    return strip.findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
}

class TabStripAccessible final : public QAccessibleWidget {
public:
    explicit TabStripAccessible(WebsiteCloneTabStrip* strip) : QAccessibleWidget(strip, QAccessible::PageTabList) {}

    int childCount() const override { return strip()->count() + int(scrollButtons(*strip()).size()); }

    // Tabs come first, then scroll buttons: with 3 tabs and 2 buttons, child 3 is the first button
    // and child 5 is null. indexOfChild must keep the same numbering.
    QAccessibleInterface* child(int index) const override {
        if (index < 0) return nullptr;
        if (index < strip()->count()) return QAccessible::queryAccessibleInterface(strip()->item(index));
        auto scrolls = scrollButtons(*strip());
        index -= strip()->count();
        return index < scrolls.size() ? QAccessible::queryAccessibleInterface(scrolls[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (auto* item = qobject_cast<WebsiteCloneTabItem*>(child->object())) return strip()->indexOfItem(item);
        // Anything but a tool button casts to null, which the list never holds, so the lookup
        // gives -1.
        int scroll = int(scrollButtons(*strip()).indexOf(qobject_cast<QToolButton*>(child->object())));
        return scroll < 0 ? -1 : strip()->count() + scroll;
    }

private:
    WebsiteCloneTabStrip* strip() const { return static_cast<WebsiteCloneTabStrip*>(widget()); }
};

class TabAccessible final : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit TabAccessible(WebsiteCloneTabItem* item) : QAccessibleObject(item) {}

    // The item may still exist when its tab has left the strip, and its index is then -1. The
    // methods below check this before they ask the strip about a tab.
    bool isValid() const override { return QAccessibleObject::isValid() && index() >= 0; }
    QWindow* window() const override { return strip().window()->windowHandle(); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(&strip()); }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && closeButton() ? QAccessible::queryAccessibleInterface(closeButton()) : nullptr;
    }
    int childCount() const override { return closeButton() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && closeButton() && child->object() == closeButton() ? 0 : -1;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    // The point is in screen coordinates, so the button's rectangle is mapped to the screen before
    // the test.
    QAccessibleInterface* childAt(int x, int y) const override {
        auto* close = closeButton();
        return close && close->isVisible() && QRect(close->mapToGlobal(QPoint(0, 0)), close->size()).contains(x, y)
                   ? QAccessible::queryAccessibleInterface(close)
                   : nullptr;
    }

    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QString text(QAccessible::Text kind) const override {
        if (!isValid()) return {};
        if (kind == QAccessible::Name) return withoutMnemonicMarks(strip().tabText(index()));
        if (kind == QAccessible::Description) return strip().tabToolTip(index());
        return {};
    }
    QRect rect() const override {
        if (!isValid() || !strip().isVisible()) return {};
        QRect local = strip().tabRect(index());
        return QRect(strip().mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) return state;
        state.selectable = true;
        state.focusable = true;
        state.selected = strip().currentIndex() == index();
        state.active = state.selected;
        // Keyboard focus belongs to the strip widget, not to a tab, so the current tab reports it
        // on the strip's behalf.
        state.focused = state.selected && strip().hasFocus();
        state.disabled = !strip().isTabEnabled(index());
        state.invisible = !strip().isVisible() || !strip().isTabVisible(index());
        return state;
    }

    // Qt finds the actions through this call; without it, Press could not be reached on a tab.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return isValid() ? QStringList{pressAction()} : QStringList{}; }
    void doAction(const QString& action) override {
        // Checked again here, as the tab may have gone since its actions were listed.
        if (isValid() && action == pressAction()) strip().setCurrentIndex(index());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    WebsiteCloneTabItem* item() const { return static_cast<WebsiteCloneTabItem*>(object()); }
    WebsiteCloneTabStrip& strip() const { return item()->strip(); }
    int index() const { return item()->index(); }
    WebsiteCloneTabCloseButton* closeButton() const { return isValid() ? strip().closeButton(index()) : nullptr; }
};

// A close button inside its tab: Press does what a click does.
class TabCloseAccessible final : public QAccessibleWidget {
public:
    explicit TabCloseAccessible(WebsiteCloneTabCloseButton* button) : QAccessibleWidget(button, QAccessible::PushButton) {}

    // The widget's own parent is the strip, which would contradict the tab listing this button as
    // its child. The tab's item is returned instead, and the widget's parent only where no item is
    // found.
    QAccessibleInterface* parent() const override {
        if (auto* strip = qobject_cast<WebsiteCloneTabStrip*>(widget()->parentWidget()))
            if (auto* item = strip->item(strip->indexOfCloseButton(widget())))
                return QAccessible::queryAccessibleInterface(item);
        return QAccessibleWidget::parent();
    }
    QStringList actionNames() const override {
        return widget()->isEnabled() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& action) override {
        if (action == pressAction() && widget()->isEnabled()) static_cast<WebsiteCloneTabCloseButton*>(widget())->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The class name is ignored because the casts settle the type. Null leaves the object to Qt's
// other factories; an interface returned here is kept and deleted by Qt.
QAccessibleInterface* interfaceFor(const QString&, QObject* object) {
    if (auto* strip = qobject_cast<WebsiteCloneTabStrip*>(object)) return new TabStripAccessible(strip);
    if (auto* item = qobject_cast<WebsiteCloneTabItem*>(object)) return new TabAccessible(item);
    if (auto* button = qobject_cast<WebsiteCloneTabCloseButton*>(object)) return new TabCloseAccessible(button);
    return nullptr;
}

}  // namespace

void announceTabStrip(WebsiteCloneTabStrip&) {
    // A static local runs its initializer once, so further strips don't install the factory again.
    // Qt caches an interface once made, so this has to run before a strip is first queried.
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFor);
        return true;
    }();
    (void)installed;
}

}  // namespace velmar::app
