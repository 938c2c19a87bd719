#pragma once

#include <QDialog>
#include <optional>
#include <set>
#include <vector>

#include "app/model/WebsiteClone.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmar::app {

class SheetHeader;
class VelmarStore;

// The dashboard's sheet that adds existing website clones to a workspace, any number at
// once; with none to offer it sends the user to the clone library's website category. The
// list follows the store while the sheet is open.
class AddWebsiteCloneSheet final : public QDialog {
    Q_OBJECT
public:
    AddWebsiteCloneSheet(VelmarStore& store, std::optional<Uuid> workspaceID, QWidget* parent = nullptr);

    // The ready clones not yet in the workspace, in the store's order.
    std::vector<WebsiteCloneProfile> availableClones() const;
    // The ticked ones of those, in the same order.
    std::vector<Uuid> selectedAvailableCloneIDs() const;
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QScrollArea* list() const { return list_; }

public slots:
    void toggleAll();
    void confirm();
    void openCloneLibrary();

private:
    void toggle(const Uuid& id, bool selected);
    void rebuild();
    void refresh();

    VelmarStore& store_;
    const std::optional<Uuid> workspaceID_;
    std::set<Uuid> selectedCloneIDs_;
    std::optional<QString> errorMessage_;

    SheetHeader* header_;
    QWidget* emptyState_;
    QLabel* emptyTitle_;
    QLabel* emptyDetail_;
    QPushButton* openLibrary_;
    QWidget* selectAllRow_;
    QPushButton* selectAll_;
    QScrollArea* list_;
    QVBoxLayout* rows_;
    std::vector<QCheckBox*> checkboxes_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

}  // namespace velmar::app
