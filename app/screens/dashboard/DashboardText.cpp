#include "app/screens/dashboard/DashboardText.h"

#include <QWidget>

#include "app/store/VelmarStore.h"

namespace velmar::app {

QString dashboardText(const VelmarStore& store, TextKey key, const TextArguments& arguments) {
    return QString::fromStdString(store.localizedText(key, arguments));
}

DashboardTextCache::DashboardTextCache(const VelmarStore& store) : store_(store) {}

const std::string& DashboardTextCache::raw(TextKey key) const {
    std::string name = std::string(tableName(key.table)) + "/" + std::string(key.key);
    auto found = texts_.find(name);
    if (found == texts_.end()) found = texts_.emplace(name, store_.localizedText(key)).first;
    return found->second;
}

QString DashboardTextCache::operator()(TextKey key) const { return QString::fromStdString(raw(key)); }

QString DashboardTextCache::operator()(TextKey key, const TextArguments& arguments) const {
    return QString::fromStdString(formatText(raw(key), arguments));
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
