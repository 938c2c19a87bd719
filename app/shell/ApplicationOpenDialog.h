#pragma once

#include <QWidget>
#include <filesystem>
#include <vector>

#include "app/store/ApplicationAccessService.h"

namespace velmar::app {

// The open dialog for application bundles: a folder dialog over the system's application
// folder that accepts only ".app" folders (a bundle is a folder, which the dialog would
// otherwise open). The chosen bundles, several only when allowed; none when the user
// cancels. Window-modal over `parent`. Always the toolkit's own dialog: a desktop's dialog
// would neither keep to bundles nor take the confirm button's text.
std::vector<std::filesystem::path> chooseApplicationBundles(QWidget* parent, const BundleChoice& choice);

}  // namespace velmar::app
