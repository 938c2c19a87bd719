#include "app/screens/dashboard/DashboardText.h"

#include <QHash>
#include <QWidget>

#include "app/kit/SymbolIcons.h"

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

QIcon cachedSymbolIcon(std::string_view name, const QColor& colour, int side) {
    static QHash<QString, QIcon> icons;
    QString key = QStringLiteral("%1|%2|%3").arg(QLatin1String(name.data(), static_cast<int>(name.size())))
                      .arg(colour.name(QColor::HexArgb)).arg(side);
    auto found = icons.find(key);
    if (found != icons.end()) return *found;
    QIcon icon;
    for (double ratio : {1.0, 2.0}) icon.addPixmap(symbolPixmap(name, side, colour, ratio));
    return *icons.insert(key, icon);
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
