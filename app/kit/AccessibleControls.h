#pragma once

#include <QAccessible>

class QAbstractButton;
class QAbstractItemView;
class QComboBox;
class QLineEdit;
class QString;
class QToolButton;
class QWidget;

// What an assistive technology is told about the few controls whose stock accessible
// interface misleads it. Each call marks the control; its interface is made the first time
// something asks, so call these in the control's constructor.
namespace velmar::app {

// Puts the interfaces below in place of the stock ones, for marked controls and for every
// scroll area (whose stock interface reads past its children when a reader asks by a count
// the scroll bars no longer reach). Once the application object exists, before any window is
// read; marking a control does it too.
void installAccessibleInterfaces();

// The button's accessible Press and Toggle do what a click does (Qt's own Toggle only flips
// the checked state, so nothing listening to clicks hears it), its role is `role`, its
// rectangle is the whole drawn control and, when checkable, it reports checked and selected.
void announceAsClickable(QAbstractButton& button, QAccessible::Role role);

// A button that opens its menu (set before this call): the menu is its accessible child, so a
// reader reaches the items, and presses one, without opening the menu first (the items must be
// in the menu before it opens); an item pressed while the menu is open closes it. The button's
// Press and ShowMenu open the menu once the reader's call has returned: Qt's own opens it in
// place, holding the call until the menu closes.
void announceAsMenuButton(QToolButton& button);

// The widget is announced with `role` (a card as a group, a line as a separator) in place of
// the frame role Qt gives every frame.
void announceAs(QWidget& widget, QAccessible::Role role);

// A message that comes and goes over the window (a toast): announced as an alert while it tells
// of a failure, else as a notification, each time it is shown. Set what it tells before
// showing it.
void announceAsMessage(QWidget& widget);
void setMessageTellsOfFailure(QWidget& widget, bool failure);

// The list is named by its accessible name (its label), its choice being its value: on this
// platform Qt names a list by what it shows.
void announceByLabel(QComboBox& comboBox);

// A list whose rows are widgets set on its items (index widgets): its accessible children are
// those rows, each a list item with its own controls inside, where Qt would offer only the
// items' texts. Mark the view once and each row widget as it is made.
void announceRowsAsItems(QAbstractItemView& view);
void announceAsRow(QWidget& row);

// Fields follow `textChanged`, not `textEdited`: an assistive technology sets a field's text
// whole, which Qt does not count as an edit. What the screen itself puts in a field goes
// through here, so that only the user's text is heard.
void setTextQuietly(QLineEdit& field, const QString& text);

// Takes the widget out of the window (hidden, no longer anyone's child) and deletes it once
// the running event is over: a reader never meets a widget in the middle of being destroyed,
// and a click being handled on it finishes first.
void retireWidget(QWidget* widget);

}  // namespace velmar::app
