#pragma once

#include <QIcon>
#include <QString>
#include <string_view>
#include <string>
#include <unordered_map>

#include "app/model/TextFormat.h"
#include "app/model/TextKey.h"

class QAbstractButton;
class QWidget;

namespace velmar::app {

class VelmarStore;

// The interface text of `key` in the store's language, "{appName}" filled in, then the arguments.
QString dashboardText(const VelmarStore& store, TextKey key, const TextArguments& arguments = {});
// The texts of many cards: each key looked up once per language, since a lookup reads the
// tables from disk. Cleared when the store's language changes, before the cards relabel.
class DashboardTextCache {
public:
    explicit DashboardTextCache(const VelmarStore& store);
    QString operator()(TextKey key) const;
    // A format filled in; for keys whose text does not name the application.
    QString operator()(TextKey key, const TextArguments& arguments) const;
    void clear() { texts_.clear(); }

private:
    const std::string& raw(TextKey key) const;

    const VelmarStore& store_;
    mutable std::unordered_map<std::string, std::string> texts_;
};

// Names a control for accessibility and gives it its identifier as object name.
void nameControl(QWidget& widget, const QString& identifier, const QString& accessibleName);
// Website clones have their own data stores on this system.
bool websiteClonesSupported(const VelmarStore& store);

}  // namespace velmar::app
