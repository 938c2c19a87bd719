#pragma once

#include <QDialog>
#include <optional>
#include <unordered_set>
#include <vector>

#include "app/model/CloneProfile.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmar::app {

class VelmarStore;

// Adds existing clones to a workspace: the clones not in it yet, ticked one by one or all
// at once, added in one store call. With none to offer it points to the clone library.
class AddCloneSheet final : public QDialog {
    Q_OBJECT
public:
    AddCloneSheet(VelmarStore& store, std::optional<Uuid> workspaceID, QWidget* parent = nullptr);

    // The clones offered, in the store's order, and the ticked ones among them.
    std::vector<CloneProfile> availableClones() const;
    std::vector<Uuid> selectedAvailableCloneIDs() const;
    void refresh();

private:
    void toggle(const Uuid& cloneID);
    void selectAll();
    void add();
    void openCloneLibrary();
    QWidget* makeRow(const CloneProfile& clone);

    VelmarStore& store_;
    std::optional<Uuid> workspaceID_;
    std::unordered_set<Uuid> selectedCloneIDs_;
    std::optional<QString> errorMessage_;
    QPushButton* selectAll_;
    QScrollArea* list_;
    QWidget* empty_;
    QLabel* error_;
    QPushButton* add_;
};

}  // namespace velmar::app
