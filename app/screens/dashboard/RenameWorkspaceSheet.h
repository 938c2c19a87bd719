#pragma once

#include <QDialog>

#include "app/model/Workspace.h"

class QLineEdit;
class QPushButton;

namespace velmar::app {

class VelmarStore;

// Renames one workspace (a copy taken when the sheet opened); closes itself once the store
// renamed it.
class RenameWorkspaceSheet final : public QDialog {
    Q_OBJECT
public:
    RenameWorkspaceSheet(VelmarStore& store, Workspace workspace, QWidget* parent = nullptr);
    const Workspace& workspace() const { return workspace_; }

private:
    VelmarStore& store_;
    Workspace workspace_;
    QLineEdit* name_;
};

}  // namespace velmar::app
