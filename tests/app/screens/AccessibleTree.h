#pragma once

// The screens as an assistive technology sees them: the accessible tree of a window read
// through QAccessible (the tree the platform bridge hands on), controls found by their
// accessible name and role and worked through their accessible actions and text.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace velmar::app::testing {

// One element as read: what a screen reader would say about it.
struct AccessibleElement {
    QAccessibleInterface* interface = nullptr;
    QString name;
    QString description;
    QString value;
    QAccessible::Role role = QAccessible::NoRole;
    QAccessible::State state;
    QRect rect;
    QStringList actions;
    int depth = 0;

    bool actionable() const {
        return !state.invisible && !state.disabled && (role == QAccessible::PushButton || role == QAccessible::CheckBox ||
                                                       role == QAccessible::RadioButton || role == QAccessible::ComboBox ||
                                                       role == QAccessible::EditableText || role == QAccessible::PageTab ||
                                                       role == QAccessible::ButtonMenu || role == QAccessible::Link);
    }
    std::string describe() const {
        return QStringLiteral("%1 [role %2] \"%3\"").arg(QString(depth, QLatin1Char(' '))).arg(int(role)).arg(name).toStdString();
    }
};

// A run under the platform's AT-SPI bridge, with a reader of its own outside the process.
inline bool platformBridgeOn() { return qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"); }

// Accessibility on, as when a screen reader runs: interfaces are made and events flow.
inline void activateAccessibility() { QAccessible::setActive(true); }

inline AccessibleElement readElement(QAccessibleInterface* interface, int depth) {
    AccessibleElement element;
    element.interface = interface;
    element.depth = depth;
    element.name = interface->text(QAccessible::Name);
    element.description = interface->text(QAccessible::Description);
    element.value = interface->text(QAccessible::Value);
    element.role = interface->role();
    element.state = interface->state();
    element.rect = interface->rect();
    if (auto* actions = interface->actionInterface()) element.actions = actions->actionNames();
    return element;
}

// Every element below `root`, depth first, as a bridge walks it: children by index, each
// asked for its parent and its index in it on the way.
inline void readTree(QAccessibleInterface* root, std::vector<AccessibleElement>& into, int depth = 0) {
    if (!root || !root->isValid() || depth > 80) return;
    into.push_back(readElement(root, depth));
    const int count = root->childCount();
    for (int index = 0; index < count; ++index) {
        QAccessibleInterface* child = root->child(index);
        if (!child) continue;
        if (auto* parent = child->parent()) (void)parent->indexOfChild(child);
        readTree(child, into, depth + 1);
    }
}

inline std::vector<AccessibleElement> readTree(QWidget& window) {
    std::vector<AccessibleElement> elements;
    readTree(QAccessible::queryAccessibleInterface(&window), elements);
    return elements;
}

// The whole application: every window the application lists, and the popups it does not.
inline std::vector<AccessibleElement> readApplication() {
    std::vector<AccessibleElement> elements;
    readTree(QAccessible::queryAccessibleInterface(qApp), elements);
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowType() == Qt::Popup)
            readTree(QAccessible::queryAccessibleInterface(widget), elements);
    return elements;
}

// The elements one per line, for a failure's message.
inline std::string describeTree(const std::vector<AccessibleElement>& elements) {
    std::string lines;
    for (const auto& element : elements)
        lines += element.describe() + (element.state.invisible ? " (hidden)" : "") + (element.state.checked ? " (checked)" : "") +
                 (element.state.checkable ? " (checkable)" : "") + " {" + element.actions.join(QLatin1Char(',')).toStdString() +
                 "} " + element.value.toStdString() + " / " + element.description.toStdString() + "\n";
    return lines;
}

inline const AccessibleElement* findElement(const std::vector<AccessibleElement>& elements,
                                            const std::function<bool(const AccessibleElement&)>& matches) {
    for (const auto& element : elements)
        if (matches(element)) return &element;
    return nullptr;
}

// The shown element named `name` with role `role` in the window's tree.
inline QAccessibleInterface* accessible(QWidget& window, const QString& name, QAccessible::Role role) {
    auto elements = readTree(window);
    auto* found = findElement(elements, [&](const AccessibleElement& element) {
        return element.name == name && element.role == role && !element.state.invisible;
    });
    EXPECT_NE(found, nullptr) << "no \"" << name.toStdString() << "\" of role " << int(role) << " in\n"
                              << describeTree(elements);
    return found ? found->interface : nullptr;
}

// Runs the element's action as a screen reader does and lets the event loop answer it.
inline void perform(QAccessibleInterface* interface, const QString& action) {
    ASSERT_NE(interface, nullptr);
    auto* actions = interface->actionInterface();
    ASSERT_NE(actions, nullptr) << interface->text(QAccessible::Name).toStdString() << " has no actions";
    ASSERT_TRUE(actions->actionNames().contains(action))
        << interface->text(QAccessible::Name).toStdString() << " has no " << action.toStdString() << " in "
        << actions->actionNames().join(QLatin1Char(',')).toStdString();
    actions->doAction(action);
    // Qt's own buttons answer Press with an animated click, 100 ms later.
    QTest::qWait(150);
}

inline void press(QAccessibleInterface* interface) { perform(interface, QAccessibleActionInterface::pressAction()); }

// Puts `text` into a field the way an assistive technology does: the value set whole.
inline void setAccessibleText(QAccessibleInterface* interface, const QString& text) {
    ASSERT_NE(interface, nullptr);
    interface->setText(QAccessible::Value, text);
    QApplication::processEvents();
}

// Reads every accessible event as the platform bridge does (the object's interface, its name,
// state, place among its parent's children), so that an event about an object that is no
// longer whole is met here as it would be there.
inline void readEventAsBridge(QAccessibleEvent* event) {
    QAccessibleInterface* interface = event->accessibleInterface();
    if (!interface || !interface->isValid()) return;
    (void)interface->text(QAccessible::Name);
    (void)interface->role();
    (void)interface->state();
    if (event->type() != QAccessible::ObjectDestroyed) (void)interface->rect();
    if (auto* parent = interface->parent()) {
        (void)parent->indexOfChild(interface);
        (void)QAccessible::uniqueId(parent);
    }
    (void)QAccessible::uniqueId(interface);
}

// While alive, every accessible event goes to `readEventAsBridge` in place of the platform,
// unless the platform's own bridge is on (a run under AT-SPI), which then hears them.
class BridgeReader {
public:
    BridgeReader() {
        activateAccessibility();
        if (!platformBridgeOn())
            previous_ = QAccessible::installUpdateHandler(&readEventAsBridge), installed_ = true;
    }
    ~BridgeReader() {
        if (installed_) QAccessible::installUpdateHandler(previous_);
    }
    BridgeReader(const BridgeReader&) = delete;
    BridgeReader& operator=(const BridgeReader&) = delete;

private:
    QAccessible::UpdateHandler previous_ = nullptr;
    bool installed_ = false;
};

// Every actionable element that is shown has a name, and none is announced by an identifier.
inline void expectNamedControls(const std::vector<AccessibleElement>& elements) {
    for (const auto& element : elements) {
        if (!element.actionable() || element.rect.isEmpty()) continue;
        EXPECT_FALSE(element.name.trimmed().isEmpty()) << "an unnamed control: " << element.describe();
        // Identifiers are dotted lowerCamelCase with no spaces: "sidebar.clones".
        static const QRegularExpression identifier(QStringLiteral("^[a-z]+(\\.[a-zA-Z0-9_]+)+$"));
        EXPECT_FALSE(identifier.match(element.name).hasMatch()) << "named by an identifier: " << element.describe();
    }
}

}  // namespace velmar::app::testing
