#pragma once

#include <QTreeView>

#include "app/model/ApplicationUninstallSelection.h"

// The plan's residual items in collapsible groups, each group with a tri-state box that
// selects or clears all its items, each item with its box, name, shown path, kind, risk, size
// and a reveal cell. Every group starts expanded.
namespace velmar::app {

class ApplicationUninstallItemOutlineModel;
class VelmarStore;

class ApplicationUninstallItemOutline final : public QTreeView {
    Q_OBJECT

public:
    ApplicationUninstallItemOutline(VelmarStore& store, protocol::InspectApplicationUninstallResponse plan,
                                    QWidget* parent = nullptr);
    ~ApplicationUninstallItemOutline() override;

    ApplicationUninstallItemOutlineModel& outlineModel() const { return *model_; }
    void setPlan(protocol::InspectApplicationUninstallResponse plan);

protected:
    // Neither the mouse nor the keyboard selects rows: a press ticks the box.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void expandGroups();
    void tickSelectedRows(const QItemSelection& selection);
    void relabel();
    void fitTextColumns();

    VelmarStore& store_;
    ApplicationUninstallItemOutlineModel* model_ = nullptr;
};

}  // namespace velmar::app
