#pragma once

#include <QWidget>
#include <filesystem>
#include <vector>

namespace velmar::app {

// The open dialog for application bundles: a folder dialog over the system's application
// folder that accepts only ".app" folders (a bundle is a folder, which the dialog would
// otherwise open). The chosen bundles, several only when allowed; none when the user
// cancels. Window-modal over `parent`.
std::vector<std::filesystem::path> chooseApplicationBundles(QWidget* parent, bool allowsMultipleSelection);

}  // namespace velmar::app
