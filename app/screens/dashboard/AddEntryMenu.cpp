#include "app/screens/dashboard/AddEntryMenu.h"

#include <QMenu>

#include "app/kit/SymbolIcons.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

namespace {

QAction* addItem(QMenu& menu, const VelmarStore& store, TextKey key, const char* symbol, const char* identifier) {
    QAction* action = menu.addAction(symbolIcon(symbol, menu.palette().color(QPalette::Text)), dashboardText(store, key));
    action->setObjectName(QString::fromLatin1(identifier));
    return action;
}

}  // namespace

void fillAddEntryMenu(QMenu& menu, VelmarStore& store, DashboardPresenting& presenter) {
    menu.clear();
    QObject::connect(addItem(menu, store, "workspace.add_application"_key, "app", "workspace.addApplication"),
                     &QAction::triggered, &menu, [&menu, &presenter] {
                         // Below the button the menu belongs to.
                         presenter.showApplicationPicker(menu.parentWidget() ? *menu.parentWidget() : menu);
                     });
    if (store.canCloneApps())
        QObject::connect(addItem(menu, store, "common.add_app_clone"_key, "square.on.square", "workspace.addAppClone"),
                         &QAction::triggered, &menu, [&presenter] { presenter.showClonePicker(); });
    QObject::connect(addItem(menu, store, "common.add_website"_key, "link", "workspace.addWebsite"), &QAction::triggered,
                     &menu, [&presenter] { presenter.showWebsiteForm(); });
    if (websiteClonesSupported(store))
        QObject::connect(addItem(menu, store, "common.add_website_clone"_key, "person.crop.rectangle.stack",
                                 "workspace.addWebsiteClone"),
                         &QAction::triggered, &menu, [&presenter] { presenter.showWebsiteClonePicker(); });
}

void addApplications(VelmarStore& store) {
    auto workspaceID = store.workspaces().selectedWorkspaceID();
    if (!workspaceID) return;
    const auto& access = store.services().applicationAccessService;
    auto chosen = access ? access->chooseApplications()
                         : Expected<std::vector<PersistedApplicationRecord>>(failure("no application access"));
    if (!chosen) {
        store.setToast(Toast::failure(store.localizedText("toast.application_select_failed"_key)));
        return;
    }
    store.applications().importApplications(*chosen, *workspaceID);
}

}  // namespace velmar::app
