/*
 * Runs one filling function at once and again on three signals. The menu is the context of these
 * connections, so refilling ends when the menu is destroyed.
 */
#include "app/screens/dashboard/MenuFilling.h"

#include <QMenu>
#include <QToolButton>

#include "app/kit/AccessibleControls.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

void keepMenuFilled(QToolButton& button, VelmarStore& store, std::function<void()> fill) {
    // The button must already have its menu, since the connections below are made on it.
    QMenu* menu = button.menu();
    announceAsMenuButton(button);
    QObject::connect(menu, &QMenu::aboutToShow, menu, fill);
    for (auto signal : {&VelmarStore::canCloneAppsChanged, &VelmarStore::appLanguageChanged})
        QObject::connect(&store, signal, menu, fill);
    fill();
}

}  // namespace velmar::app
