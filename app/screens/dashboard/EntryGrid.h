#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <unordered_map>

#include "app/model/Workspace.h"
#include "app/screens/dashboard/DashboardText.h"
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
// dragging one card onto another. The drag's state is one reorder session: the grid shows
// its preview order, and a drop on a card hands one move to the store on a later turn.
class EntryGrid final : public QWidget {
    Q_OBJECT
public:
    // The type our drags carry: the dragged entry's identifier, upper-case UUID text.
    static constexpr char entryMimeType[] = "application/x-velmar-workspace-entry";
    // Runs a drag to its end (the platform's drag loop by default).
    using DragRunner = std::function<Qt::DropAction(QDrag& drag)>;

    EntryGrid(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent = nullptr);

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

private:
    void setSession(WorkspaceEntryReorderSession session);
    void resetSession() { setSession({}); }
    EntryCardActions actionsFor(EntryCard* card);
    std::optional<Uuid> shownWorkspaceID() const;

    VelmarStore& store_;
    DashboardPresenting& presenter_;
    DashboardTextCache texts_;
    EntryIcons* icons_ = nullptr;
    AdaptiveCardGridLayout* layout_;
    WorkspaceEntryReorderSession session_;
    std::unordered_map<Uuid, EntryCell*> cells_;
    std::optional<Uuid> workspaceID_;
    WorkspaceAccent accent_ = WorkspaceAccent::indigo;
    DragRunner dragRunner_;
    bool dragRunning_ = false;
};

}  // namespace velmar::app
