/*
 * Presents the clones of one store as draggable cards and opens the sheets and alerts that act on
 * them. Work enters through launch, edit, copy, requestDeletion and drop, which take a clone as a
 * whole profile. A drag travels as text made from a clone's identifier and a session identifier.
 * The store is held by reference, so it must outlive the view.
 */
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "app/screens/websiteclones/CreateWebsiteCloneSheet.h"
#include "app/screens/websiteclones/EditWebsiteCloneSheet.h"
#include "app/store/StoreListModels.h"

class QLabel;

namespace velmar::app {

class AdaptiveCardGridLayout;
class VelmarStore;
class WebsiteCloneLibraryCard;

// The website clones as cards in an adaptive grid, in the store's order, or an empty state.
// Cards launch, edit, copy and delete their clone and are reordered by dragging one onto
// another. It keeps only the state of its own sheets and alerts.
class WebsiteCloneLibraryView final : public QWidget {
    Q_OBJECT
public:
    explicit WebsiteCloneLibraryView(VelmarStore& store, QWidget* parent = nullptr);
    ~WebsiteCloneLibraryView() override;

    // Both functions take the session identifier as an argument, so they can be used without a
    // view; dragSessionID() supplies a view's own.
    static QString dragPayload(const Uuid& cloneID, const Uuid& sessionID);
    static std::optional<Uuid> draggedCloneID(const QStringList& items, const Uuid& sessionID);

    const Uuid& dragSessionID() const { return dragSessionID_; }
    const std::optional<Uuid>& targetedCloneID() const { return targetedCloneID_; }
    const std::vector<WebsiteCloneLibraryCard*>& cards() const { return cards_; }
    WebsiteCloneLibraryCard* card(const Uuid& id) const;
    QWidget* emptyState() const { return emptyState_; }
    EditWebsiteCloneSheet* editSheet() const { return editSheet_; }
    CreateWebsiteCloneSheet* copySheet() const { return copySheet_; }
    QMessageBox* deletionAlert() const { return deletionAlert_; }
    QMessageBox* failureAlert() const { return failureAlert_; }
    bool isRemoving(const Uuid& id) const { return removing_.contains(id); }

    // What the cards start.
    void launch(const WebsiteCloneProfile& profile);
    void edit(const WebsiteCloneProfile& profile);
    void copy(const WebsiteCloneProfile& profile);
    void requestDeletion(const WebsiteCloneProfile& profile);
    bool drop(const QStringList& items, const WebsiteCloneProfile& target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void syncCards();
    void refreshCards();
    void setTargetedClone(std::optional<Uuid> id);
    void relabel();
    // Takes the identifier by value, so it stays usable even if the profile it came from is gone
    // before the removal ends.
    void remove(Uuid id);
    void showDeletionFailure();

    VelmarStore& store_;
    std::unique_ptr<WebsiteCloneListModel> model_;
    // Drawn once at construction and const, so it holds for the view's whole life and differs from
    // one view to the next.
    const Uuid dragSessionID_ = Uuid::random();
    std::optional<Uuid> targetedCloneID_;
    std::unordered_set<Uuid> removing_;
    std::vector<WebsiteCloneLibraryCard*> cards_;
    QWidget* emptyState_;
    QLabel* emptyTitle_;
    QLabel* emptyDetail_;
    QWidget* grid_;
    AdaptiveCardGridLayout* gridLayout_;
    // These pointers turn null by themselves when their window is destroyed, so test them, and the
    // accessors above, before each use.
    QPointer<EditWebsiteCloneSheet> editSheet_;
    QPointer<CreateWebsiteCloneSheet> copySheet_;
    QPointer<QMessageBox> deletionAlert_;
    QPointer<QMessageBox> failureAlert_;
    QPointer<QWidget> watchedWindow_;
};

}  // namespace velmar::app
