#pragma once

#include <QMessageBox>
#include <QMultiHash>
#include <QPointer>
#include <QScrollArea>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/model/CloneDeletionInspection.h"
#include "app/model/CloneProfile.h"
#include "app/screens/clonelibrary/CloneDeletionConfirmation.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "app/store/CloneContentUpgrade.h"
#include "app/store/StoreListModels.h"

#include <qcoro/qcorotask.h>

class QLabel;

class QPushButton;

namespace velmar::app {

class AdaptiveCardGridLayout;
class CloneIconCache;
class CloneLibraryCard;

class VelmarStore;

// The main window's clones section: the application clones as cards in an adaptive grid
// with their states and actions, the category picker, the new-clone button, the notices
// about launch protection and adopted clones, the empty and unavailable states, and the
// sheets and alerts of the clone operations. It follows the store's clone list row by row
// and keeps only the state of its own dialogs.
class CloneLibraryPage final : public QScrollArea {
    Q_OBJECT
public:
    struct Options {
        // Opens the create-clone wizard over the page and gives it (the page closes it when
        // cloning becomes unavailable); none: the new button opens nothing.
        std::function<QDialog*(QWidget& page)> openCloneWizard;
        // Makes the website category's library; none: the category shows an empty place.
        std::function<QWidget*(VelmarStore& store)> makeWebsiteCloneLibrary;
        // Opens the new-website-clone sheet over the page; none: the new button opens nothing there.
        std::function<void(QWidget& page)> openWebsiteCloneCreator;
    };

    explicit CloneLibraryPage(VelmarStore& store, Options options = {}, QWidget* parent = nullptr);
    ~CloneLibraryPage() override;

    VelmarStore& store() const { return store_; }
    CloneIconCache& iconCache() const { return *iconCache_; }
    // The card of a clone, or none.
    CloneLibraryCard* card(const Uuid& cloneID) const;
    const std::vector<CloneLibraryCard*>& cards() const { return cards_; }
    // The card draws its icon again once the cache has read the picture at `path`.
    void awaitIcon(const QString& path, CloneLibraryCard* card);

    // The page's dialog state.
    bool isInspectingCloneDeletion() const { return inspectingCloneDeletion_; }
    bool isRestoring(const Uuid& cloneID) const { return restoringCloneIDs_.contains(cloneID); }
    bool isRefreshingInventory() const { return refreshingInventory_; }
    CloneDeletionConfirmation* deletionSheet() const { return deletionSheet_; }
    EditCloneSheet* editSheet() const { return editSheet_; }
    // The page's own alerts (delete failed, upgrade prompt, upgrade failed, restore failed):
    // each kind its own, so that one never takes another's place. The one of that name on
    // screen, or the newest on screen.
    QMessageBox* alert(const QString& name) const;
    QMessageBox* alert() const;

    // What the cards start.
    void launch(const CloneProfile& clone);
    void beginCloneEdit(const CloneProfile& clone);
    void beginCloneDeletion(const CloneProfile& clone);
    void restoreClone(const CloneProfile& clone);
    void relinkSourceApplication(const CloneProfile& clone);
    void requestContentUpgrade(const CloneContentUpgrade& upgrade);
    void confirmContentUpgrade(const CloneContentUpgrade& upgrade);
    // The deletion sheet's callbacks.
    void cancelDeletion();
    QCoro::Task<> deleteInspectedClone(CloneDeletionInspection inspection);
    QCoro::Task<> terminateAndDeleteInspectedClone(CloneDeletionInspection inspection);
    // The header and the notices.
    void beginNewClone();
    void rescanHelper();
    // Brings the clones in line with the daemon's inventory; a request while one runs is
    // served by one more run after it, however many come.
    void refreshInventory();

signals:
    void inspectingCloneDeletionChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeCategoryPicker();
    QWidget* makeLaunchProtectionNotice();
    QWidget* makeState(const char* symbol, const char* name);
    void relabel();
    void refresh();
    void refreshCards();
    void relayoutCards();
    void followCloneRows();
    void drawArrivedIcons();
    void setInspecting(bool inspecting);
    void presentDeletionSheet(CloneDeletionInspection inspection);
    void updateDeletionSheet();
    void setDeletionAlert(std::optional<CloneDeletionConfirmationAlert> alert);
    void closeDeletionSheet();
    // A deletion's end: a success closes its sheet if shown; gives whether a failure has a
    // sheet on screen to tell.
    bool failureIsForShownSheet(bool succeeded, const CloneDeletionInspection& inspection);
    // One alert of the page, with one button, or the upgrade prompt's two.
    void showAlert(const QString& name, const QString& title, const QString& message,
                   std::function<void()> confirm = {}, const QString& confirmTitle = {});
    QCoro::Task<> runContentUpgrade(CloneContentUpgrade upgrade);

    VelmarStore& store_;
    Options options_;
    std::unique_ptr<CloneListModel> model_;
    CloneIconCache* iconCache_ = nullptr;
    std::vector<CloneLibraryCard*> cards_;
    // Cards waiting for their pictures, by path: one announcement reaches only its own cards.
    QMultiHash<QString, QPointer<CloneLibraryCard>> iconWaiters_;
    std::deque<QPointer<CloneLibraryCard>> arrivedIconCards_;  // read, not drawn yet
    bool iconDrawScheduled_ = false;

    bool appeared_ = false;
    bool iconsReleased_ = false;
    bool inspectingCloneDeletion_ = false;
    std::unordered_set<Uuid> restoringCloneIDs_;
    bool refreshingInventory_ = false;
    bool inventoryRefreshRequested_ = false;
    std::optional<CloneDeletionConfirmationAlert> deletionAlert_;
    QPointer<CloneDeletionConfirmation> deletionSheet_;
    QPointer<EditCloneSheet> editSheet_;
    QPointer<QDialog> cloneWizard_;
    std::vector<QPointer<QMessageBox>> alerts_;  // in the order they were shown

    QLabel* title_ = nullptr;
    QPushButton* newClone_ = nullptr;
    QWidget* categoryPicker_ = nullptr;
    QPushButton* applicationCategory_ = nullptr;
    QPushButton* websiteCategory_ = nullptr;
    QWidget* launchProtectionNotice_ = nullptr;
    QLabel* launchProtectionMessage_ = nullptr;
    QPushButton* rescan_ = nullptr;
    QLabel* adoptionNotice_ = nullptr;
    QWidget* grid_ = nullptr;
    AdaptiveCardGridLayout* gridLayout_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QWidget* unavailableState_ = nullptr;
    QLabel* unavailableTitle_ = nullptr;
    QWidget* websiteLibrary_ = nullptr;

public:
    QWidget* websiteLibrary() const { return websiteLibrary_; }
};

}  // namespace velmar::app
