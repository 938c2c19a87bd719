#pragma once

#include <QAbstractItemModel>
#include <string>
#include <vector>

#include "app/model/ApplicationUninstallSelection.h"

// The plan's items in their groups (the families of the outline) for a tree view: a group
// row with a tri-state box over its selectable items, its summary, item count and total size;
// below it one row per item with its box, name and shown path, kind, risk and size, and a
// reveal cell. The selection is the store's: boxes read it and write it back through the
// store's operations; nothing is kept here but the plan shown.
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
    // The group rows shown (groups without items are left out), and their items.
    int groupCount() const { return int(groups_.size()); }
    ApplicationUninstallItemGroup group(int row) const { return groups_.at(std::size_t(row)).group; }
    std::vector<ApplicationUninstallPlanItem> groupItems(int row) const;
    QModelIndex groupIndex(ApplicationUninstallItemGroup group, int column = nameColumn) const;
    QModelIndex itemIndex(const std::string& itemID, int column = nameColumn) const;

    // The texts of an item's size cell and its tooltip; the group's total, none when an item
    // has no size or the sum does not fit.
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
        std::vector<std::size_t> items;  // positions in the plan
    };
    void regroup();
    void announceSelection();
    void announceAll();
    QVariant groupData(const GroupRows& rows, int column, int role) const;
    QVariant itemData(const ApplicationUninstallPlanItem& item, int column, int role) const;
    // Where the item lies, and the other applications it may belong to.
    QString placeText(const ApplicationUninstallPlanItem& item) const;
    QString sharedText(const ApplicationUninstallPlanItem& item) const;
    // "Holds 1 password database": what of the user's own it holds; empty for none.
    QString userFilesText(const ApplicationUninstallPlanItem& item) const;
    // Why the name it was found by does not make it the program's; empty where it does.
    QString nameMatchText(const ApplicationUninstallPlanItem& item) const;

    VelmarStore& store_;
    protocol::InspectApplicationUninstallResponse plan_;
    std::vector<ApplicationUninstallItemGroup> visibleGroups_;
    std::vector<GroupRows> groups_;
    std::string home_;
};

}  // namespace velmar::app
