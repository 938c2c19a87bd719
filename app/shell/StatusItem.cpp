/*
 * Puts the application's icon with an empty context menu into the system tray, if there is one
 * when it is constructed.
 */
#include "app/shell/StatusItem.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace velmar::app {

StatusItem::StatusItem(QObject* parent) : QObject(parent) {
    // Both pointers stay null here, which isShown() reports.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    menu_ = new QMenu();
    trayIcon_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/velmar.svg")), this);
    trayIcon_->setToolTip(QStringLiteral("Velmar"));
    trayIcon_->setContextMenu(menu_);
    trayIcon_->show();
}

// setContextMenu takes no ownership and the menu has no parent; the icon is this object's child.
StatusItem::~StatusItem() { delete menu_; }

}  // namespace velmar::app
