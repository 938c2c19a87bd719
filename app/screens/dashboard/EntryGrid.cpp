#include "app/screens/dashboard/EntryGrid.h"

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <unordered_set>

#include "app/kit/AdaptiveCardGridLayout.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/dashboard/EntryCard.h"
#include "app/screens/dashboard/EntryCell.h"
#include "app/screens/dashboard/EntryIcons.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

namespace {

std::optional<Uuid> payloadID(const QMimeData& data) {
    QByteArray bytes = data.hasFormat(QString::fromLatin1(EntryGrid::entryMimeType))
                           ? data.data(QString::fromLatin1(EntryGrid::entryMimeType))
                           : data.text().toUtf8();
    return Uuid::parse(bytes.trimmed().toStdString());
}

}  // namespace

EntryGrid::EntryGrid(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent)
    : QWidget(parent), store_(store), presenter_(presenter), texts_(store) {
    setObjectName(QStringLiteral("workspace.entryGrid"));
    // Before any card relabels or redraws.
    connect(&store_, &VelmarStore::appLanguageChanged, this, [this] { texts_.clear(); });
    icons_ = new EntryIcons(store_, 42, this);
    layout_ = new AdaptiveCardGridLayout(300, 16, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    dragRunner_ = [](QDrag& drag) { return drag.exec(Qt::MoveAction); };
    connect(&store_.workspaces(), &WorkspaceStore::workspacesChanged, this, &EntryGrid::refresh);
    connect(&store_.workspaces(), &WorkspaceStore::selectedWorkspaceIDChanged, this, [this] {
        resetSession();
        refresh();
    });
    // A drag the platform never ended (the window lost the pointer) leaves no card hidden.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && !dragRunning_ && session_.isDragInProgress()) resetSession();
    });
    refresh();
}

std::optional<Uuid> EntryGrid::shownWorkspaceID() const { return workspaceID_; }

void EntryGrid::refresh() {
    const auto& workspaces = store_.workspaces();
    auto workspace = workspaces.workspace(workspaces.selectedWorkspaceID());
    workspaceID_ = workspace ? std::optional(workspace->id) : std::nullopt;
    if (workspace) accent_ = workspace->accent;
    setVisible(workspace && !workspace->entries.empty());

    // Identifiers should be unique in a workspace; where a file repeats one, its first entry wins.
    std::vector<Uuid> ids;
    std::unordered_map<Uuid, const WorkspaceEntry*> entries;
    if (workspace)
        for (const auto& entry : workspace->entries)
            if (entries.emplace(entry.id, &entry).second) ids.push_back(entry.id);

    // Cells of entries no longer shown are kept for the entries that come in (switching
    // workspaces fills the same cells); only what is left over goes.
    std::vector<EntryCell*> spare;
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (entries.contains(it->first)) {
            ++it;
            continue;
        }
        spare.push_back(it->second);
        it = cells_.erase(it);
    }
    while (layout_->count() > 0) delete layout_->takeAt(0);
    for (const Uuid& id : session_.displayOrder(ids)) {
        auto found = cells_.find(id);
        if (found == cells_.end()) {
            EntryCell* cell = nullptr;
            if (!spare.empty()) {
                cell = spare.back();
                spare.pop_back();
                cell->card().setEntry(*entries.at(id));
            } else {
                auto* card = new EntryCard(store_, texts_, *icons_, *entries.at(id), {});
                card->setActions(actionsFor(card));
                cell = new EntryCell(*this, card, this);
                cell->show();
            }
            found = cells_.emplace(id, cell).first;
        } else {
            found->second->card().setEntry(*entries.at(id));
        }
        bool dragged = session_.isDragInProgress() && session_.draggedEntryID == id;
        found->second->setPlaceholderShown(dragged, accent_);
        layout_->addWidget(found->second);
    }
    for (EntryCell* cell : spare) {
        cell->hide();
        cell->deleteLater();
    }
    layout_->invalidate();
    updateGeometry();
}

QList<EntryCell*> EntryGrid::cells() const {
    QList<EntryCell*> shown;
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* cell = qobject_cast<EntryCell*>(layout_->itemAt(i)->widget())) shown.append(cell);
    return shown;
}

EntryCell* EntryGrid::cell(const Uuid& entryID) const {
    auto found = cells_.find(entryID);
    return found == cells_.end() ? nullptr : found->second;
}

void EntryGrid::setSession(WorkspaceEntryReorderSession session) {
    if (session == session_) return;
    session_ = session;
    refresh();
}

QMimeData* EntryGrid::beginEntryDrag(const Uuid& entryID) {
    setSession({entryID, entryID, false});
    auto* data = new QMimeData;
    QByteArray text = QByteArray::fromStdString(entryID.text());
    data->setData(QString::fromLatin1(entryMimeType), text);
    data->setText(QString::fromLatin1(text));
    return data;
}

void EntryGrid::startDrag(EntryCell& cell) {
    Uuid id = cell.entryID();
    QPointer<EntryGrid> self(this);
    auto* drag = new QDrag(&cell);
    drag->setMimeData(beginEntryDrag(id));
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
    return session_.draggedEntryID && (data.hasFormat(QString::fromLatin1(entryMimeType)) || data.hasText());
}

void EntryGrid::dropEntered(const Uuid& hoveredEntryID) {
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
    WorkspaceEntryReorderSession session = session_;
    auto move = session.prepareDrop();
    if (!move || !workspaceID_) return resetSession();
    setSession(session);
    QTimer::singleShot(0, this, [this, move = *move, workspaceID = *workspaceID_] {
        store_.workspaces().moveWorkspaceEntry(move.draggedEntryID, move.targetEntryID, workspaceID);
        resetSession();
    });
}

EntryCardActions EntryGrid::actionsFor(EntryCard* card) {
    // Each action finds its entry and workspace as the card shows them when it runs.
    QPointer<EntryCard> shown(card);
    auto current = [this, shown]() -> std::optional<std::pair<WorkspaceEntry, Uuid>> {
        if (!shown || !workspaceID_) return std::nullopt;
        return std::pair{shown->entry(), *workspaceID_};
    };
    EntryCardActions actions;
    actions.onLaunch = [this, current] {
        auto target = current();
        if (!target) return;
        [](QPointer<VelmarStore> store, Uuid id) -> QCoro::Task<> {
            auto launch = store->launchEntry(id, AnalyticsSource::workspace);
            bool launched = co_await std::move(launch);
            if (launched && store) store->setToastMessage(std::nullopt);
        }(&store_, target->first.id);
    };
    actions.onCreateClone = [this, current] {
        store_.services().analyticsClient->track(
            AnalyticsCloneEntrySelected{AnalyticsCloneType::application, AnalyticsSource::workspace});
        auto target = current();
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
