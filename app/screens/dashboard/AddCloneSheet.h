#pragma once

#include <QDialog>
#include <QImage>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/model/CloneProfile.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmar::app {

class VelmarStore;

// Adds existing clones to a workspace: the clones not in it yet, ticked one by one or all
// at once, added in one store call. With none to offer it points to the clone library. Rows
// are made again only when what they show changes, and each clone's picture is read once:
// a tick touches no disk.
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
    void showRows(const std::vector<CloneProfile>& clones);
    std::optional<QImage> iconOf(const CloneProfile& clone);

    // What a clone's custom picture is read from; read again only when it changes.
    struct IconSource {
        std::optional<std::string> customAsset;
        std::optional<std::string> applicationPath;
        bool operator==(const IconSource&) const = default;
    };

    VelmarStore& store_;
    std::optional<Uuid> workspaceID_;
    std::unordered_set<Uuid> selectedCloneIDs_;
    std::optional<QString> errorMessage_;
    std::vector<CloneProfile> shownClones_;
    std::unordered_map<Uuid, QCheckBox*> checks_;
    std::unordered_map<Uuid, std::pair<IconSource, std::optional<QImage>>> icons_;
    QPushButton* selectAll_;
    QScrollArea* list_;
    QWidget* empty_;
    QLabel* error_;
    QPushButton* add_;
};

}  // namespace velmar::app
