#pragma once

#include <QAbstractItemModel>
#include <string>
#include <vector>

#include "app/model/ApplicationUninstallItemNesting.h"
#include "app/model/ApplicationUninstallSelection.h"
#include "app/screens/uninstall/ApplicationUninstallItemTexts.h"

// The plan's items in their groups (the families of the outline) for a tree view: a group
// row with a tri-state box over its selectable items, its summary, item count and total size;
// below it one row per item with its box, name and shown path, kind, risk and size, and a
// reveal cell; an item inside another below that one's row, whatever its own group
// (`ApplicationUninstallItemNesting`). The selection is the store's: boxes read it and write
// it back through the store's operations; nothing is kept here but the plan shown.
namespace velmar::app {

class VelmarStore;

class ApplicationUninstallItemOutlineModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column { nameColumn, kindColumn, riskColumn, sizeColumn, revealColumn, columnCount_ };
    // The item's id, or the group's identifier suffix.
    static constexpr int identifierRole = Qt::UserRole + 1;

    ApplicationUninstallItemOutlineModel(VelmarStore& store, protocol::InspectApplicationUninstallResponse plan,
                                         std::vector<ApplicationUninstallItemGroup> visibleGroups, QObject* parent = nullptr);

    void setPlan(protocol::InspectApplicationUninstallResponse plan);
    const protocol::InspectApplicationUninstallResponse& plan() const { return plan_; }
    // The group rows shown (groups without items are left out), and their items, those inside
    // them included.
    int groupCount() const { return int(groups_.size()); }
    ApplicationUninstallItemGroup group(int row) const { return groups_.at(std::size_t(row)).group; }
    std::vector<ApplicationUninstallPlanItem> groupItems(int row) const;
    QModelIndex groupIndex(ApplicationUninstallItemGroup group, int column = nameColumn) const;
    QModelIndex itemIndex(const std::string& itemID, int column = nameColumn) const;

    // The texts of an item's size cell and its tooltip; the total of items no other of them
    // holds, none when one has no size or the sum does not fit.
    QString sizeText(const ApplicationUninstallPlanItem& item) const;
    QString sizeHelpText(const ApplicationUninstallPlanItem& item) const;
    static std::optional<std::uint64_t> groupTotal(const std::vector<ApplicationUninstallPlanItem>& items);
    static std::string userHomeDirectory();
    // The last component of the standardized path.
    static std::string displayName(const std::string& path);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct GroupRows {
        ApplicationUninstallItemGroup group;
        std::vector<std::size_t> items;  // positions in the plan of the items no other holds
    };
    void regroup();
    // The plan position of an item's row, and the index of an item by its plan position.
    std::size_t itemAt(const QModelIndex& index) const;
    QModelIndex indexOfItem(std::size_t position, int column) const;
    // The rows below a group's row or an item's, as plan positions.
    const std::vector<std::size_t>& rowsBelow(const QModelIndex& parent) const;
    // Every item row, depth first.
    template <class Visit>
    void forEachItemRow(const QModelIndex& parent, Visit visit) const;
    void announceSelection();
    void announceAll();
    QVariant groupData(const GroupRows& rows, int column, int role) const;
    QVariant itemData(const ApplicationUninstallPlanItem& item, int column, int role) const;
    // What an item says of itself beside its name.
    ApplicationUninstallItemTexts texts() const;

    VelmarStore& store_;
    protocol::InspectApplicationUninstallResponse plan_;
    std::vector<ApplicationUninstallItemGroup> visibleGroups_;
    std::vector<GroupRows> groups_;
    ApplicationUninstallItemNesting nesting_;
    std::string home_;
};

}  // namespace velmar::app
