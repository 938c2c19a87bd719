/*
 * Erases matching entries from the published workspaces in memory, with a signal before and after
 * each row; nothing is saved here.
 */
#include "app/store/VelmarStore.h"

namespace velmar::app {

// Entry by entry from the published workspaces, so that list models can follow each row.
void VelmarStore::removeEntriesWhere(const std::function<bool(const WorkspaceEntry&)>& removed) {
    bool removedAny = false;
    for (std::size_t workspaceRow = 0; workspaceRow < workspaces_.size(); ++workspaceRow) {
        auto& entries = workspaces_[workspaceRow].entries;
        // Runs from the last row down, so an erase never shifts rows still to be tested: removing
        // rows 0 and 2 announces 2, then 0.
        for (std::size_t row = entries.size(); row-- > 0;) {
            if (!removed(entries[row])) continue;
            emit entryAboutToBeRemoved(int(workspaceRow), int(row));
            entries.erase(entries.begin() + std::ptrdiff_t(row));
            emit entryRemoved(int(workspaceRow), int(row));
            removedAny = true;
        }
    }
    // Sent once after all rows, and not at all without a match.
    if (removedAny) emit workspacesChanged();
}

void VelmarStore::removeEntriesReferringTo(WorkspaceEntryKind kind, const Uuid& referenceID) {
    removeEntriesWhere([&](const WorkspaceEntry& entry) { return entry.kind == kind && entry.referenceID == referenceID; });
}

}  // namespace velmar::app
