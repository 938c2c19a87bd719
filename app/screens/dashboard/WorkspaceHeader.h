#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

namespace velmar::app {

class DashboardPresenting;
class VelmarStore;

// The selected workspace's header: its name, the default and count badges, the workspace
// menu (set as default, rename, delete), the add-entry menu while it has entries, and the
// summary line while it has none. Hidden when no workspace is selected.
class WorkspaceHeader final : public QWidget {
    Q_OBJECT
public:
    WorkspaceHeader(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent = nullptr);

    void refresh();

private:
    void fillWorkspaceMenu();

    VelmarStore& store_;
    DashboardPresenting& presenter_;
    QLabel* name_;
    QLabel* defaultBadge_;
    QLabel* countBadge_;
    QToolButton* workspaceMenuButton_;
    QMenu* workspaceMenu_;
    QToolButton* addEntryButton_;
    QMenu* addEntryMenu_;
    QLabel* summary_;
    QColor menuIconColour_;
    QColor addIconColour_;
};

}  // namespace velmar::app
