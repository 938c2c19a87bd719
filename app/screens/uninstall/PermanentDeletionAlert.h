#pragma once

#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace velmar::app {

class VelmarStore;

// The last confirmation of an application's removal: the packages and the applications it takes,
// by name, with a destructive button named "applicationUninstall.permanentConfirm" and Cancel as
// the default. Opened window-modal over `parent`, deleted when closed.
QMessageBox* makePermanentDeletionAlert(QWidget* parent, const VelmarStore& store, const std::vector<std::string>& shownPackages,
                                        int minimumWidth);

}  // namespace velmar::app
