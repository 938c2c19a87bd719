#include "app/kit/AccessibleControls.h"

#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QWidget>

#include "app/kit/PlainText.h"

namespace velmar::app {
namespace {

// One property carries what the widget is announced as; the factory reads it.
constexpr const char* announcedAsProperty = "velmarAnnouncedAs";
constexpr int labelledList = -1;
constexpr int rowList = -2;
constexpr int listRow = -3;
constexpr int menuButton = -4;
constexpr int toastMessage = -5;
constexpr const char* failureProperty = "velmarTellsOfFailure";
constexpr int clickableOffset = 1 << 20;

// A button whose every accessible action is a click, whatever its look.
class ClickableButtonAccessible final : public QAccessibleWidget {
public:
    ClickableButtonAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) text = withoutMnemonicMarks(button()->text());
        if (kind == QAccessible::Description && text.isEmpty()) text = button()->toolTip();
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
            state.selectable = true;
            state.selected = button()->isChecked();
        }
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled()) {
            names << pressAction();
            if (button()->isCheckable()) names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction() || action == toggleAction()) {
            if (button()->isEnabled()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A button whose menu is its child, opened after the call that asks for it.
class MenuButtonAccessible final : public QAccessibleWidget {
public:
    explicit MenuButtonAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) text = withoutMnemonicMarks(button()->text());
        if (kind == QAccessible::Description && text.isEmpty()) text = button()->toolTip();
        return text;
    }

    int childCount() const override { return button()->menu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && button()->menu() ? QAccessible::queryAccessibleInterface(button()->menu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && button()->menu() && child->object() == button()->menu() ? 0 : -1;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.expandable = true;
        state.expanded = button()->menu() && button()->menu()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled() && button()->menu()) names << pressAction() << showMenuAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction() || action == showMenuAction()) {
            if (button()->isEnabled()) QMetaObject::invokeMethod(button(), &QToolButton::showMenu, Qt::QueuedConnection);
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

// A list named by its label, its current choice as its value, its popup list as its child.
class LabelledComboBoxAccessible final : public QAccessibleWidget {
public:
    explicit LabelledComboBoxAccessible(QComboBox* comboBox) : QAccessibleWidget(comboBox, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return comboBox()->currentText();
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) text = comboBox()->currentText();
        return text;
    }

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(comboBox()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == comboBox()->view() ? 0 : -1;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = comboBox()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (comboBox()->isEnabled()) names << showMenuAction() << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            if (comboBox()->isEnabled()) comboBox()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* comboBox() const { return static_cast<QComboBox*>(widget()); }
};

// A widget whose accessible children are the objects `listed` names, in its order, read
// afresh at each question. A reader asks for a child by a count it read a moment before, while
// the application goes on between its calls: a child asked for past them is none.
class ListedChildrenAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    int childCount() const override { return int(listed().size()); }
    QAccessibleInterface* child(int index) const override {
        auto children = listed();
        return index >= 0 && index < int(children.size())
                   ? QAccessible::queryAccessibleInterface(children[std::size_t(index)])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        auto children = listed();
        auto found = std::find(children.begin(), children.end(), child ? child->object() : nullptr);
        return found == children.end() ? -1 : int(found - children.begin());
    }

protected:
    virtual std::vector<QObject*> listed() const = 0;
};

// A list whose children are the widgets shown on its items, in the order of the items.
class RowListAccessible final : public ListedChildrenAccessible {
public:
    explicit RowListAccessible(QAbstractItemView* view) : ListedChildrenAccessible(view, QAccessible::List) {}

private:
    std::vector<QObject*> listed() const override {
        auto* view = static_cast<QAbstractItemView*>(widget());
        std::vector<QObject*> made;
        auto* model = view->model();
        if (!model) return made;
        for (int row = 0, count = model->rowCount(view->rootIndex()); row < count; ++row)
            if (auto* shown = view->indexWidget(model->index(row, 0, view->rootIndex()))) made.push_back(shown);
        return made;
    }
};

// A row of such a list: an item whose parent is the list, not the list's viewport.
class ListRowAccessible final : public QAccessibleWidget {
public:
    explicit ListRowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QAccessibleInterface* parent() const override {
        QWidget* viewport = widget()->parentWidget();
        if (auto* view = viewport ? qobject_cast<QAbstractItemView*>(viewport->parentWidget()) : nullptr)
            return QAccessible::queryAccessibleInterface(view);
        return QAccessibleWidget::parent();
    }
};

// A message whose role follows what it tells: a failure is an alert.
class MessageAccessible final : public QAccessibleWidget {
public:
    explicit MessageAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Notification) {}

    QAccessible::Role role() const override {
        return widget()->property(failureProperty).toBool() ? QAccessible::AlertMessage : QAccessible::Notification;
    }
};

// A scroll area as Qt announces it: its viewport, its shown scroll bars, its shown corner
// widget. The scroll bars come and go with the area's size and with the area being shown;
// Qt's own interface then reads past its list for a child asked by an older count (a crash).
class ScrollAreaAccessible final : public ListedChildrenAccessible {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area) : ListedChildrenAccessible(area, QAccessible::Client) {}

private:
    std::vector<QObject*> listed() const override {
        auto* area = static_cast<QAbstractScrollArea*>(widget());
        std::vector<QObject*> shown;
        if (auto* viewport = area->viewport()) shown.push_back(viewport);
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
            if (bar && bar->isVisible()) shown.push_back(bar->parentWidget());
        if (auto* corner = area->cornerWidget(); corner && corner->isVisible()) shown.push_back(corner);
        return shown;
    }
};

QAccessibleInterface* interfaceFor(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    const QVariant announced = widget->property(announcedAsProperty);
    if (!announced.isValid()) {
        // Asked for each class of the object in turn, from its own: the item views and text
        // editors have theirs before the chain reaches the scroll area.
        if (className == QLatin1String("QScrollArea") || className == QLatin1String("QAbstractScrollArea"))
            if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) return new ScrollAreaAccessible(area);
        return nullptr;
    }
    const int value = announced.toInt();
    if (value == rowList) {
        if (auto* view = qobject_cast<QAbstractItemView*>(widget)) return new RowListAccessible(view);
        return nullptr;
    }
    if (value == listRow) return new ListRowAccessible(widget);
    if (value == toastMessage) return new MessageAccessible(widget);
    if (value == menuButton) {
        if (auto* button = qobject_cast<QToolButton*>(widget)) return new MenuButtonAccessible(button);
        return nullptr;
    }
    if (value == labelledList) {
        if (auto* comboBox = qobject_cast<QComboBox*>(widget)) return new LabelledComboBoxAccessible(comboBox);
        return nullptr;
    }
    if (value >= clickableOffset) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return new ClickableButtonAccessible(button, QAccessible::Role(value - clickableOffset));
        return nullptr;
    }
    return new QAccessibleWidget(widget, QAccessible::Role(value));
}

void mark(QWidget& widget, int announcedAs) {
    installAccessibleInterfaces();
    widget.setProperty(announcedAsProperty, announcedAs);
}

}  // namespace

void installAccessibleInterfaces() {
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFor);
        return true;
    }();
    (void)installed;
}

void announceAsClickable(QAbstractButton& button, QAccessible::Role role) { mark(button, clickableOffset + int(role)); }

void announceAsMenuButton(QToolButton& button) {
    mark(button, menuButton);
    // An item pressed through the interface while the menu is open closes it, as a click does.
    if (QMenu* menu = button.menu()) QObject::connect(menu, &QMenu::triggered, menu, &QMenu::close);
}

void announceAs(QWidget& widget, QAccessible::Role role) { mark(widget, int(role)); }

void announceAsMessage(QWidget& widget) { mark(widget, toastMessage); }

void setMessageTellsOfFailure(QWidget& widget, bool failure) { widget.setProperty(failureProperty, failure); }

void announceByLabel(QComboBox& comboBox) { mark(comboBox, labelledList); }

void announceRowsAsItems(QAbstractItemView& view) { mark(view, rowList); }

void announceAsRow(QWidget& row) { mark(row, listRow); }

void setTextQuietly(QLineEdit& field, const QString& text) {
    QSignalBlocker quiet(field);
    field.setText(text);
}

void retireWidget(QWidget* widget) {
    if (!widget) return;
    // Hidden and out of its parent's children at once, so that neither a reader walking the
    // tree nor a search by name meets it again; deleted once the running event is over.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace velmar::app
