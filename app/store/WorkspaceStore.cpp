/*
 * Holds the published workspaces with the selected and launching ids, and tells listeners when
 * they change. Nothing here writes the state file: callers commit first and then publish. The
 * setters and publishWorkspaces ignore equal values, so a signal means a real change.
 */
#include "app/store/WorkspaceStore.h"

#include <algorithm>

namespace velmar::app {

WorkspaceStore::WorkspaceStore(WorkspaceStoreSiblings& siblings, QObject* parent)
    : QObject(parent), siblings_(siblings) {}

QString WorkspaceStore::selectedWorkspaceIDText() const {
    // An empty string stands for no selection.
    return selectedWorkspaceID_ ? QString::fromStdString(selectedWorkspaceID_->text()) : QString();
}

void WorkspaceStore::setSelectedWorkspaceID(std::optional<Uuid> id) {
    if (selectedWorkspaceID_ == id) return;
    selectedWorkspaceID_ = std::move(id);
    emit selectedWorkspaceIDChanged();
}

void WorkspaceStore::setLaunchingWorkspaceID(std::optional<Uuid> id) {
    if (launchingWorkspaceID_ == id) return;
    launchingWorkspaceID_ = std::move(id);
    emit launchingWorkspaceIDChanged();
}

void WorkspaceStore::publishWorkspaces(std::vector<Workspace> workspaces) {
    if (workspaces_ == workspaces) return;
    workspaces_ = std::move(workspaces);
    emit workspacesChanged();
}

// Requires workspaceRow to exist in both lists, since neither access is checked.
void WorkspaceStore::publishAppendedEntries(std::vector<Workspace> workspaces, std::size_t workspaceRow) {
    int row = int(workspaceRow);
    // The old list gives the first new row and the new list the last: growing from 3 entries to 5
    // announces rows 3 to 4.
    int first = int(workspaces_[workspaceRow].entries.size());
    int last = int(workspaces[workspaceRow].entries.size()) - 1;
    // Without added entries the range would be empty, so no row signals are sent.
    if (last < first) return publishWorkspaces(std::move(workspaces));
    emit entriesAboutToBeInserted(row, first, last);
    publishWorkspaces(std::move(workspaces));
    emit entriesInserted(row, first, last);
}

// Entry by entry from the published workspaces, so that list models can follow each row.
void WorkspaceStore::removeEntriesWhere(const std::function<bool(const WorkspaceEntry&)>& removed) {
    bool removedAny = false;
    for (std::size_t workspaceRow = 0; workspaceRow < workspaces_.size(); ++workspaceRow) {
        auto& entries = workspaces_[workspaceRow].entries;
        // Runs backwards so that an erase leaves the rows still to be visited in place.
        for (std::size_t row = entries.size(); row-- > 0;) {
            if (!removed(entries[row])) continue;
            emit entryAboutToBeRemoved(int(workspaceRow), int(row));
            entries.erase(entries.begin() + std::ptrdiff_t(row));
            emit entryRemoved(int(workspaceRow), int(row));
            removedAny = true;
        }
    }
    // One signal covers the whole pass, after every row has been announced.
    if (removedAny) emit workspacesChanged();
}

void WorkspaceStore::removeEntriesReferringTo(WorkspaceEntryKind kind, const Uuid& referenceID) {
    removeEntriesWhere([&](const WorkspaceEntry& entry) { return entry.kind == kind && entry.referenceID == referenceID; });
}

std::vector<Workspace>::iterator WorkspaceStore::findWorkspace(std::vector<Workspace>& workspaces, const Uuid& id) {
    return std::ranges::find(workspaces, id, &Workspace::id);
}

}  // namespace velmar::app
