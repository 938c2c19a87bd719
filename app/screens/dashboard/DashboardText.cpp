#include "app/screens/dashboard/DashboardText.h"

#include <QWidget>

#include "app/store/VelmarStore.h"

namespace velmar::app {

QString dashboardText(const VelmarStore& store, TextKey key, const TextArguments& arguments) {
    return QString::fromStdString(store.localizedText(key, arguments));
}

void nameControl(QWidget& widget, const QString& identifier, const QString& accessibleName) {
    widget.setObjectName(identifier);
    widget.setAccessibleName(accessibleName);
}

bool websiteClonesSupported(const VelmarStore& store) {
    const auto& service = store.services().websiteCloneDataStoreService;
    return service && service->isSupported();
}

}  // namespace velmar::app
