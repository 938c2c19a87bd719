#pragma once

#include <QIcon>
#include <QString>
#include <string_view>
#include <string>

#include "app/model/TextFormat.h"
#include "app/model/TextKey.h"

class QAbstractButton;
class QWidget;

namespace velmar::app {

class VelmarStore;

// The interface text of `key` in the store's language, "{appName}" filled in, then the arguments.
QString dashboardText(const VelmarStore& store, TextKey key, const TextArguments& arguments = {});

// Names a control for accessibility and gives it its identifier as object name.
void nameControl(QWidget& widget, const QString& identifier, const QString& accessibleName);
// Website clones have their own data stores on this system.
bool websiteClonesSupported(const VelmarStore& store);

}  // namespace velmar::app
