#pragma once

#include <QAbstractButton>
#include <QScrollArea>

#include "app/model/Workspace.h"
#include "app/screens/dashboard/DashboardText.h"

class QHBoxLayout;

namespace velmar::app {

class DashboardPresenting;
class SymbolButton;
class VelmarStore;

// One workspace's tab: its accent dot, its name and, for the default workspace, a star.
class WorkspaceTab final : public QAbstractButton {
    Q_OBJECT
public:
    WorkspaceTab(const Workspace& workspace, bool selected, bool isDefault, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const Uuid& workspaceID() const { return workspaceID_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintTab(QPainter& painter) const;
    // Only what the tab shows: a copy of the workspace would copy all its entries.
    Uuid workspaceID_;
    WorkspaceAccent accent_;
    bool selected_;
    bool isDefault_;
};

// The workspaces as tabs in stored order, then the button that opens the new-workspace sheet;
// scrolls sideways when they do not fit.
class WorkspaceTabStrip final : public QScrollArea {
    Q_OBJECT
public:
    WorkspaceTabStrip(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent = nullptr);

    void refresh();
    // A change of the workspaces that no tab shows (their entries) keeps the tabs.
    void workspacesChanged();
    // A new selection restyles the two tabs concerned; the tabs stay.
    void showSelection();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QString tabAccessibilityValue(const Workspace& workspace, bool selected) const;
    // What the tabs show of each workspace, in order.
    struct TabRow {
        Uuid id;
        std::string name;
        WorkspaceAccent accent;
        bool operator==(const TabRow&) const = default;
    };
    std::vector<TabRow> tabRows() const;

    VelmarStore& store_;
    DashboardPresenting& presenter_;
    QWidget* content_;
    QHBoxLayout* row_;
    SymbolButton* newWorkspace_;
    std::vector<TabRow> shownRows_;
};

}  // namespace velmar::app
