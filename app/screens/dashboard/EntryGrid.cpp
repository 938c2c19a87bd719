/*
 * Shows the entries of the selected workspace as a grid of cells and lets the user reorder them.
 * On refresh it takes a list model of that workspace, whose row signals then keep rowCells_ in the
 * model's order; placeCells combines rowCells_ with the reorder session into what the layout
 * shows. A drag changes just the session, which acts as a preview, and a drop leaves a pending
 * move that reaches the store on a later turn of the event loop. Keyboard moves go to the store at
 * once. Cells without an entry wait in spareCells_ for reuse.
 */
#include "app/screens/dashboard/EntryGrid.h"

#include <QDrag>
#include <QCoreApplication>
#include <QApplication>
#include <QGuiApplication>
#include <QShortcut>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/kit/AdaptiveCardGridLayout.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/dashboard/EntryCard.h"
#include "app/screens/dashboard/EntryCell.h"
#include "app/screens/dashboard/EntryIcons.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

namespace {

// Prefers the grid's own format and falls back to plain text, since beginEntryDrag writes the
// identifier in both. Surrounding white space does not matter.
std::optional<Uuid> payloadID(const QMimeData& data) {
    QByteArray bytes = data.hasFormat(QString::fromLatin1(EntryGrid::entryMimeType))
                           ? data.data(QString::fromLatin1(EntryGrid::entryMimeType))
                           : data.text().toUtf8();
    return Uuid::parse(bytes.trimmed().toStdString());
}

}  // namespace

EntryGrid::EntryGrid(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent)
    : QWidget(parent), store_(store), storeAlive_(&store), presenter_(presenter) {
    setObjectName(QStringLiteral("workspace.entryGrid"));
    icons_ = new EntryIcons(store_, 42, this);
    layout_ = new AdaptiveCardGridLayout(300, 16, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Held as a function, which startDrag calls with the drag it prepared. The call returns once
    // the drag has ended.
    dragRunner_ = [](QDrag& drag) { return drag.exec(Qt::MoveAction); };
    connect(&store_.workspaces(), &WorkspaceStore::workspacesChanged, this, &EntryGrid::workspaceChanged);
    // The session refers to entries of the workspace shown before, so it is dropped before the
    // cells are filled from the new one.
    connect(&store_.workspaces(), &WorkspaceStore::selectedWorkspaceIDChanged, this, [this] {
        resetSession();
        refresh();
    });
    // A drag the platform never ended (the window lost the pointer) leaves no card hidden.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // While startDrag is waiting for its drag, it does the clean-up itself. Resetting here
        // would break off a drag whenever the application became inactive on the way.
        if (state != Qt::ApplicationActive && !dragRunning_ && session_.isDragInProgress()) resetSession();
    });
    // A drop just before quitting is still saved.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &EntryGrid::performPendingMove);
    // The keyboard's road to reordering: Control with an arrow moves the entry whose card
    // holds the focus one place, as dropping it on its neighbour would.
    for (auto [keys, step] : {std::pair{QKeyCombination(Qt::CTRL, Qt::Key_Left), -1}, std::pair{QKeyCombination(Qt::CTRL, Qt::Key_Up), -1},
                              std::pair{QKeyCombination(Qt::CTRL, Qt::Key_Right), 1}, std::pair{QKeyCombination(Qt::CTRL, Qt::Key_Down), 1}}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, step] {
            // The focus is usually on a button inside a card, so the search climbs through the
            // parents to the cell and gives up at the grid.
            for (QWidget* widget = QApplication::focusWidget(); widget && widget != this; widget = widget->parentWidget())
                if (auto* cell = qobject_cast<EntryCell*>(widget)) {
                    moveEntryBy(cell->entryID(), step);
                    return;
                }
        });
    }
    refresh();
}

EntryGrid::~EntryGrid() {
    // The grid goes (its window closed) before the drop's turn came: the move is made now,
    // with nothing of the grid listening any more.
    if (entries_) entries_->disconnect(this);
    // A store that went first took its workspaces with it.
    if (!storeAlive_) return;
    disconnect(&store_.workspaces(), nullptr, this, nullptr);
    if (auto pending = std::exchange(pendingMove_, std::nullopt))
        store_.workspaces().moveWorkspaceEntry(pending->move.draggedEntryID, pending->move.targetEntryID,
                                               pending->workspaceID);
}

std::optional<Uuid> EntryGrid::shownWorkspaceID() const { return workspaceID_; }

void EntryGrid::refresh() {
    // Refilling the cards updates every part of each; held back until the end, the grid is
    // painted again as one area rather than as hundreds of small ones.
    const bool holdUpdates = isVisible() && updatesEnabled();
    if (holdUpdates) setUpdatesEnabled(false);
    const auto& workspaces = store_.workspaces();
    // A selected identifier without a workspace behind it counts as no selection. The grid then
    // has no rows, and placeCells hides it.
    workspaceID_ = workspaces.workspace(workspaces.selectedWorkspaceID()) ? workspaces.selectedWorkspaceID() : std::nullopt;
    entries_.reset();
    if (workspaceID_) {
        entries_ = makeWorkspaceEntryListModel(store_.workspaces(), *workspaceID_);
        followEntries();
    }
    // The cells of the workspace shown before take this one's entries.
    std::vector<EntryCell*> previous = std::move(rowCells_);
    rowCells_.clear();
    // takeCell takes from the back, so the cells are put there in reverse: A, B, C become C, B, A,
    // and row 0 gets A again. On a refresh with the same entries each card thus keeps its own, and
    // setEntry returns early.
    spareCells_.insert(spareCells_.end(), previous.rbegin(), previous.rend());
    const int count = entries_ ? entries_->rowCount() : 0;
    for (int row = 0; row < count; ++row) rowCells_.push_back(takeCell(entries_->row(row)));
    // These are the cells left over when the new list is shorter. Spares from earlier are hidden
    // already and are passed over.
    for (EntryCell* cell : spareCells_)
        if (cell->isVisibleTo(this)) retire(cell);
    // Takes over the workspace's accent. It places the cells itself only if the accent changed, so
    // the call after it is still needed.
    workspaceChanged();
    placeCells();
    if (holdUpdates) setUpdatesEnabled(true);
}

// The connections belong to this model and end with it, so they are made again for each new one.
void EntryGrid::followEntries() {
    auto* model = entries_.get();
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        entriesInserted(first, last);
    });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        entriesRemoved(first, last);
    });
    // With rows counted from 0, moving row 1 behind row 3 arrives as start 1 and destination 4,
    // which becomes 3. Moving row 3 before row 1 arrives as destination 1 and stays 1. The handler
    // takes one row per move.
    connect(model, &QAbstractItemModel::rowsMoved, this, [this](const QModelIndex&, int start, int, const QModelIndex&, int row) {
        // Qt names the destination as the row it went before, counted before the move.
        entryMoved(start, row > start ? row - 1 : row);
    });
    connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first, const QModelIndex& last) {
        entriesChanged(first.row(), last.row());
    });
    // A reset or a changed layout does not say which row went where, so everything is read again.
    connect(model, &QAbstractItemModel::modelReset, this, &EntryGrid::refresh);
    connect(model, &QAbstractItemModel::layoutChanged, this, &EntryGrid::refresh);
}

EntryCell* EntryGrid::takeCell(const WorkspaceEntry& entry) {
    if (spareCells_.empty()) {
        // The card starts with empty actions because actionsFor needs the finished card to point
        // to.
        auto* card = new EntryCard(store_, *icons_, entry, {});
        card->setActions(actionsFor(card));
        return new EntryCell(*this, card, this);
    }
    EntryCell* cell = spareCells_.back();
    spareCells_.pop_back();
    // The actions of a reused card still fit, since they look up the card's current entry when
    // they run.
    cell->card().setEntry(entry);
    return cell;
}

// Leaves rowCells_ and spareCells_ alone; keeping those lists right is up to the caller.
void EntryGrid::retire(EntryCell* cell) {
    // Kept hidden for the next entries that come; out of the layout until then.
    cell->setPlaceholderShown(false, accent_);
    cell->hide();
    layout_->removeWidget(cell);
}

void EntryGrid::entriesInserted(int first, int last) {
    // Going upwards, each row's position is valid when its turn comes: for rows 2 to 3, the cell
    // put in at 2 makes room for the one at 3.
    for (int row = first; row <= last; ++row)
        rowCells_.insert(rowCells_.begin() + row, takeCell(entries_->row(row)));
    placeCells();
}

void EntryGrid::entriesRemoved(int first, int last) {
    // Going downwards, an erased cell does not shift the rows still to be removed.
    for (int row = last; row >= first; --row) {
        EntryCell* cell = rowCells_[std::size_t(row)];
        rowCells_.erase(rowCells_.begin() + row);
        retire(cell);
        spareCells_.push_back(cell);
    }
    placeCells();
}

// Rotating moves one cell and shifts those between by one place. In A B C D, from 0 to 2 gives B C
// A D, and from 2 to 0 gives C A B D.
void EntryGrid::entryMoved(int from, int to) {
    auto begin = rowCells_.begin();
    if (from < to)
        std::rotate(begin + from, begin + from + 1, begin + to + 1);
    else
        std::rotate(begin + to, begin + from, begin + from + 1);
    placeCells();
}

void EntryGrid::entriesChanged(int first, int last) {
    for (int row = first; row <= last; ++row) rowCells_[std::size_t(row)]->card().setEntry(entries_->row(row));
    // A changed entry may have taken another's identifier (a crafted file).
    placeCells();
}

void EntryGrid::workspaceChanged() {
    const auto& workspaces = store_.workspaces().workspaces();
    // With no workspace shown, workspaceID_ is empty and equals no identifier, so nothing changes.
    auto shown = std::ranges::find_if(workspaces, [&](const Workspace& workspace) { return workspace.id == workspaceID_; });
    if (shown != workspaces.end() && shown->accent != accent_) {
        accent_ = shown->accent;
        placeCells();
    }
}

void EntryGrid::placeCells() {
    // Identifiers should be unique in a workspace; where a file repeats one, its first entry wins.
    std::vector<Uuid> ids;
    std::unordered_map<Uuid, EntryCell*> shown;
    for (EntryCell* cell : rowCells_) {
        // The cell of a repeated identifier is hidden but stays in rowCells_, whose indexes have
        // to match the model's rows. Once its identifier is unique, the next call shows it again.
        if (shown.emplace(cell->entryID(), cell).second) ids.push_back(cell->entryID());
        else if (cell->isVisibleTo(this)) retire(cell);
    }
    int index = 0;
    // The session turns the model's order into the one to show, with the dragged entry at its
    // preview position. It must return identifiers from the list it was given, as the lookup with
    // at throws for others.
    for (const Uuid& id : session_.displayOrder(ids)) {
        EntryCell* cell = shown.at(id);
        layout_->placeWidget(cell, index);
        cell->setPlaceholderShown(session_.isDragInProgress() && session_.draggedEntryID == id, accent_);
        if (!cell->isVisibleTo(this)) cell->show();
        ++index;
    }
    setVisible(!ids.empty());
}

// Follows the layout, so during a drag this is the previewed order and not that of rowCells_.
QList<EntryCell*> EntryGrid::cells() const {
    QList<EntryCell*> shown;
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* cell = qobject_cast<EntryCell*>(layout_->itemAt(i)->widget())) shown.append(cell);
    return shown;
}

EntryCell* EntryGrid::cell(const Uuid& entryID) const {
    for (EntryCell* cell : cells())
        if (cell->entryID() == entryID) return cell;
    return nullptr;
}

// A changed session is placed at once, which is what makes the preview follow the drag.
void EntryGrid::setSession(WorkspaceEntryReorderSession session) {
    if (session == session_) return;
    session_ = session;
    placeCells();
}

QMimeData* EntryGrid::beginEntryDrag(const Uuid& entryID) {
    // The dragged entry starts as its own target, so there is a drag but no move yet. This already
    // hides its card behind the placeholder.
    setSession({entryID, entryID, false});
    auto* data = new QMimeData;
    QByteArray text = QByteArray::fromStdString(entryID.text());
    data->setData(QString::fromLatin1(entryMimeType), text);
    data->setText(QString::fromLatin1(text));
    return data;
}

void EntryGrid::startDrag(EntryCell& cell) {
    Uuid id = cell.entryID();
    // The drag runs an event loop in which the grid can be destroyed. The pointer tells, and then
    // no member may be touched; the drag object is a child of the cell and goes with it.
    QPointer<EntryGrid> self(this);
    auto* drag = new QDrag(&cell);
    drag->setMimeData(beginEntryDrag(id));
    // The card is hidden by now, but grab renders a hidden widget too.
    drag->setPixmap(cell.card().grab());
    dragRunning_ = true;
    dragRunner_(*drag);
    if (!self) return;
    dragRunning_ = false;
    drag->deleteLater();
    // Dropped outside the cards, cancelled or broken off: no card stays hidden. A drop on
    // a card has either reset the session or prepared the move that resets it.
    if (!session_.isDropPrepared) resetSession();
}

bool EntryGrid::acceptsDrop(const QMimeData& data) const {
    // Without a running session any drag is refused, so text dragged in from elsewhere does not
    // count as an entry.
    return session_.draggedEntryID && (data.hasFormat(QString::fromLatin1(entryMimeType)) || data.hasText());
}

void EntryGrid::dropEntered(const Uuid& hoveredEntryID) {
    // The preview moves cells under a resting pointer, often the placeholder itself. Entering
    // that, or the target already chosen, must not change anything.
    if (!session_.draggedEntryID || *session_.draggedEntryID == hoveredEntryID || session_.targetEntryID == hoveredEntryID)
        return;
    WorkspaceEntryReorderSession session = session_;
    session.targetEntryID = hoveredEntryID;
    setSession(session);
}

void EntryGrid::performDrop(const QMimeData& data) {
    // Only a drop carrying the entry being dragged moves anything; the session, not the
    // payload, says which entry that is.
    if (payloadID(data) != session_.draggedEntryID) return resetSession();
    // The drop is prepared on a copy, so session_ stays as it was until a move is known to come of
    // it.
    WorkspaceEntryReorderSession session = session_;
    auto move = session.prepareDrop();
    if (!move || !workspaceID_) return resetSession();
    // The preview already shows the new order; the store moves and saves on the next turn.
    setSession(session);
    // The workspace is stored with the move, so selecting another one before the timer fires does
    // not redirect it.
    pendingMove_ = PendingMove{*move, *workspaceID_};
    QTimer::singleShot(0, this, &EntryGrid::performPendingMove);
}

void EntryGrid::performPendingMove() {
    // Emptied before the move is made, so when both the timer and the quitting application call
    // this, the move happens once.
    auto pending = std::exchange(pendingMove_, std::nullopt);
    if (!pending) return;
    store_.workspaces().moveWorkspaceEntry(pending->move.draggedEntryID, pending->move.targetEntryID, pending->workspaceID);
    // Resetting before the store has moved the entry would lay the cells out in the old order for
    // a moment.
    resetSession();
}

// Returns false during a drag and at either end, without wrapping round: of three entries the last
// is row 2, and a step of 1 gives 3, which is out of range.
bool EntryGrid::moveEntryBy(const Uuid& entryID, int step) {
    if (!workspaceID_ || !entries_ || session_.draggedEntryID) return false;
    int row = -1;
    for (int i = 0; i < entries_->rowCount(); ++i)
        if (entries_->row(i).id == entryID) {
            row = i;
            break;
        }
    int target = row + step;
    // The row needs its own test: an entry that was not found has row -1, and a step of 1 would
    // turn that into the valid target 0.
    if (row < 0 || target < 0 || target >= entries_->rowCount()) return false;
    return store_.workspaces().moveWorkspaceEntry(entryID, entries_->row(target).id, *workspaceID_);
}

EntryCardActions EntryGrid::actionsFor(EntryCard* card) {
    // Each action finds its entry and workspace as the card shows them when it runs.
    QPointer<EntryCard> shown(card);
    // Returns copies, so an action can go on using them when its call to the store changes the
    // card. It returns nothing once the card is gone or no workspace is shown.
    auto current = [this, shown]() -> std::optional<std::pair<WorkspaceEntry, Uuid>> {
        if (!shown || !workspaceID_) return std::nullopt;
        return std::pair{shown->entry(), *workspaceID_};
    };
    EntryCardActions actions;
    actions.onLaunch = [this, current] {
        auto target = current();
        if (!target) return;
        // The coroutine takes its values as parameters, which are copied into its frame; captures
        // would die with the temporary lambda at the first suspension. The store may vanish during
        // the wait, hence the second look at the pointer. A successful launch clears the toast, a
        // failed one leaves it.
        [](QPointer<VelmarStore> store, Uuid id) -> QCoro::Task<> {
            auto launch = store->launchEntry(id, AnalyticsSource::workspace);
            bool launched = co_await std::move(launch);
            if (launched && store) store->setToast(std::nullopt);
        }(&store_, target->first.id);
    };
    actions.onCreateClone = [this, current] {
        // Counted before the checks, so the choice is recorded even if no draft comes of it.
        store_.services().analyticsClient->track(
            AnalyticsCloneEntrySelected{AnalyticsCloneType::application, AnalyticsSource::workspace});
        auto target = current();
        // Whether cloning is possible at all is asked first, so the helper is not bothered when it
        // is not.
        if (!target || !store_.canCloneApps() || !store_.helper().ensureHelperReady() || !target->first.referenceID) return;
        if (auto draft = store_.clones().makeCloneDraftForApplication(*target->first.referenceID, target->second))
            presenter_.showCloneDraft(*draft);
    };
    actions.onCreateWebsiteClone = [this, current] {
        store_.services().analyticsClient->track(AnalyticsCloneEntrySelected{AnalyticsCloneType::website, AnalyticsSource::workspace});
        if (auto target = current()) presenter_.createWebsiteClone(target->second, target->first);
    };
    actions.onEditWebsite = [this, current] {
        if (auto target = current()) presenter_.editWebsite(target->second, target->first);
    };
    actions.onRevealInFinder = [this, current] {
        if (auto target = current()) store_.applications().revealEntryApplicationInFinder(target->first.id);
    };
    actions.onEditNote = [this, current] {
        if (auto target = current()) presenter_.editEntryNote(target->second, target->first);
    };
    actions.onEditClone = [this, current] {
        auto target = current();
        if (!target || target->first.kind != WorkspaceEntryKind::clone || !target->first.referenceID) return;
        // The editor gets the profile as the store has it now. If the clone is no longer there,
        // nothing opens.
        for (const auto& clone : store_.clones().clones())
            if (clone.id == *target->first.referenceID) return presenter_.editClone(clone);
    };
    actions.onRestoreClone = [this, current] {
        auto target = current();
        if (target && target->first.referenceID) presenter_.restoreClone(*target->first.referenceID);
    };
    actions.onRemove = [this, current] {
        if (auto target = current()) store_.workspaces().removeEntryAndPruneApplications(target->first.id, target->second);
    };
    return actions;
}

}  // namespace velmar::app
