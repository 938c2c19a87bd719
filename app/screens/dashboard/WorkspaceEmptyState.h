#pragma once

#include <QWidget>

#include "app/model/Workspace.h"

class QLabel;
class QMenu;
class QToolButton;

namespace velmar::app {

class DashboardPresenting;
class VelmarStore;

// The panel shown in place of the grid while the selected workspace has no entries: art
// in the workspace's accent, a title and detail, and the add-entry menu.
class WorkspaceEmptyState final : public QWidget {
    Q_OBJECT
public:
    WorkspaceEmptyState(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent = nullptr);

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VelmarStore& store_;
    DashboardPresenting& presenter_;
    WorkspaceAccent accent_ = WorkspaceAccent::indigo;
    QWidget* art_;
    QLabel* title_;
    QLabel* detail_;
    QToolButton* addButton_;
    QMenu* addMenu_;
};

}  // namespace velmar::app
