#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/model/Workspace.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/store/StoreListModels.h"
#include "app/screens/dashboard/WorkspaceEntryReorderSession.h"

class QDrag;
class QMimeData;

namespace velmar::app {

class AdaptiveCardGridLayout;
class DashboardPresenting;
class EntryCard;
class EntryIcons;
class EntryCell;
struct EntryCardActions;
class VelmarStore;

// The selected workspace's entries as cards in as many columns as fit, reordered by
// dragging one card onto another or from the keyboard. The drag's state is one reorder
// session: the grid shows its preview order, and a drop on a card hands one move to the
// store on a later turn (or at once, should the grid go or the application quit first).
// The cards follow the workspace's entry list row by row: a move moves one card, a changed
// entry refreshes one card; another workspace fills the same cards with its entries.
class EntryGrid final : public QWidget {
    Q_OBJECT
public:
    // The type our drags carry: the dragged entry's identifier, upper-case UUID text.
    static constexpr char entryMimeType[] = "application/x-velmar-workspace-entry";
    // Runs a drag to its end (the platform's drag loop by default).
    using DragRunner = std::function<Qt::DropAction(QDrag& drag)>;

    EntryGrid(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent = nullptr);
    ~EntryGrid() override;

    // Shows the selected workspace afresh.
    void refresh();
    const WorkspaceEntryReorderSession& reorderSession() const { return session_; }
    // The cells in the order shown.
    QList<EntryCell*> cells() const;
    EntryCell* cell(const Uuid& entryID) const;
    void setDragRunner(DragRunner runner) { dragRunner_ = std::move(runner); }

    // Drag and drop, as the cells report it.
    QMimeData* beginEntryDrag(const Uuid& entryID);
    void startDrag(EntryCell& cell);
    bool acceptsDrop(const QMimeData& data) const;
    void dropEntered(const Uuid& hoveredEntryID);
    void performDrop(const QMimeData& data);

    // Moves an entry one place earlier (-1) or later (+1) in its workspace, as a drop on its
    // neighbour would; false when there is no neighbour or the store refused.
    bool moveEntryBy(const Uuid& entryID, int step);

private:
    void setSession(WorkspaceEntryReorderSession session);
    void resetSession() { setSession({}); }
    EntryCardActions actionsFor(EntryCard* card);
    std::optional<Uuid> shownWorkspaceID() const;
    // Follow the entry list.
    void followEntries();
    void entriesInserted(int first, int last);
    void entriesRemoved(int first, int last);
    void entryMoved(int from, int to);
    void entriesChanged(int first, int last);
    void workspaceChanged();
    EntryCell* takeCell(const WorkspaceEntry& entry);
    void retire(EntryCell* cell);
    // Lays the cells out in the session's preview order, moving only what is out of place.
    void placeCells();
    // The drop's move, once: on its turn, or before the grid or the application goes.
    void performPendingMove();

    VelmarStore& store_;
    QPointer<VelmarStore> storeAlive_;
    DashboardPresenting& presenter_;
    EntryIcons* icons_ = nullptr;
    AdaptiveCardGridLayout* layout_;
    WorkspaceEntryReorderSession session_;
    std::unique_ptr<WorkspaceEntryListModel> entries_;
    // One cell per row of the entry list, in its order; repeated identifiers show once.
    std::vector<EntryCell*> rowCells_;
    std::vector<EntryCell*> spareCells_;
    std::optional<Uuid> workspaceID_;
    struct PendingMove {
        WorkspaceEntryReorderSession::Move move;
        Uuid workspaceID;
    };
    std::optional<PendingMove> pendingMove_;
    WorkspaceAccent accent_ = WorkspaceAccent::indigo;
    DragRunner dragRunner_;
    bool dragRunning_ = false;
};

}  // namespace velmar::app
