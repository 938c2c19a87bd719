// The operations on workspaces and their entries, each committed before it is
// published and announced row by row.
#include "app/store/WorkspaceStore.h"

#include <QString>
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/model/Graphemes.h"
#include "app/model/ApplicationRegistry.h"
#include "app/store/WorkspaceEntryFactory.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

constexpr std::size_t workspaceNameLimit = 20;
constexpr std::size_t noteLimit = 60;

// Trimmed of white space and line breaks at both ends, then cut to `limit` characters.
std::string trimmedPrefix(const std::string& text, std::size_t limit) {
    // Trimming first keeps leading blanks from using up the limit.
    return graphemePrefix(QString::fromStdString(text).trimmed().toStdString(), limit);
}

}  // namespace

// ---- Workspaces ----

std::optional<Workspace> WorkspaceStore::workspace(const std::optional<Uuid>& id) const {
    if (!id) return std::nullopt;
    auto found = std::ranges::find(workspaces_, *id, &Workspace::id);
    if (found == workspaces_.end()) return std::nullopt;
    return *found;
}

std::optional<Workspace> WorkspaceStore::firstWorkspace() const {
    if (workspaces_.empty()) return std::nullopt;
    return workspaces_.front();
}

bool WorkspaceStore::isFirstWorkspace(const Uuid& id) const { return !workspaces_.empty() && workspaces_.front().id == id; }

void WorkspaceStore::selectWorkspace(const Uuid& id) {
    // An unknown id is ignored, so the selection cannot be pointed at a missing workspace from
    // here.
    if (workspace(id)) setSelectedWorkspaceID(id);
}

// Selects the workspace as well as moving it. One that is already first is selected without a
// save; a failed save leaves both order and selection alone.
bool WorkspaceStore::moveWorkspaceToFront(const Uuid& id) {
    auto workspaces = workspaces_;
    auto found = findWorkspace(workspaces, id);
    if (found == workspaces.end()) return false;
    if (found != workspaces.begin()) {
        int from = int(found - workspaces.begin());
        // Rotating this one-element range shifts the earlier workspaces down by one and keeps
        // their order: with A, B, C and C found, the result is C, A, B.
        std::rotate(workspaces.begin(), found, found + 1);
        if (!commit(workspaces)) return false;
        publishWorkspaces(std::move(workspaces));
        emit workspaceMoved(from, 0);
    }
    setSelectedWorkspaceID(id);
    return true;
}

std::optional<Workspace> WorkspaceStore::createWorkspace(const std::string& name, WorkspaceAccent accent) {
    auto trimmed = trimmedPrefix(name, workspaceNameLimit);
    if (trimmed.empty()) return std::nullopt;
    Workspace created{Uuid::random(), trimmed, accent, {}};
    auto workspaces = workspaces_;
    workspaces.push_back(created);
    if (!commit(workspaces)) return std::nullopt;
    // Counted from the published list, which does not hold the new workspace yet, so this is the
    // row it will take: with three workspaces, row 3.
    int row = int(workspaces_.size());
    emit workspacesAboutToBeInserted(row, row);
    publishWorkspaces(std::move(workspaces));
    emit workspacesInserted(row, row);
    // Selected after publication, so that a listener looking up the new selection finds it in the
    // list.
    setSelectedWorkspaceID(created.id);
    siblings_.clearToastMessage();
    return created;
}

bool WorkspaceStore::renameWorkspace(const Uuid& id, const std::string& name) {
    auto trimmed = trimmedPrefix(name, workspaceNameLimit);
    if (trimmed.empty()) return false;
    auto workspaces = workspaces_;
    auto found = findWorkspace(workspaces, id);
    if (found == workspaces.end()) return false;
    found->name = trimmed;
    // Saves even when the name is unchanged; publishWorkspaces then sees equal lists and sends
    // nothing.
    if (!commit(workspaces)) return false;
    publishWorkspaces(std::move(workspaces));
    return true;
}

bool WorkspaceStore::removeWorkspace(const Uuid& id) {
    // The last remaining workspace cannot be removed, which also guarantees that the selection
    // below has a neighbour to fall back on.
    if (workspaces_.size() < 2) return false;
    auto workspaces = workspaces_;
    auto found = findWorkspace(workspaces, id);
    if (found == workspaces.end()) return false;
    auto index = std::size_t(found - workspaces.begin());
    workspaces.erase(found);
    // Pruning looks at the list after the erase, so that entries of the removed workspace no
    // longer count as references.
    auto applications =
        siblings_.keepsStateFile()
            ? pruneUnreferencedApplications(siblings_.registeredApplications(), workspaces, siblings_.cloneProfiles())
            : siblings_.registeredApplications();
    auto selection = selectedWorkspaceID_;
    // The workspace that moved into the freed row is selected, or the new last one. Removing
    // selected B from A, B, C gives index 1, now C; removing C gives min(2, 1) = 1, which is B.
    if (selection == id) selection = workspaces[std::min(index, workspaces.size() - 1)].id;
    // Workspaces and registrations go into one save, so the file does not hold the one without the
    // other. Nothing is published if it fails.
    if (!siblings_.commitWorkspaces(workspaces, applications)) return false;
    // Sent while workspaces_ still holds the row, as list models expect; the matching signal
    // follows once it is gone.
    emit workspaceAboutToBeRemoved(int(index));
    publishWorkspaces(std::move(workspaces));
    emit workspaceRemoved(int(index));
    siblings_.publishRemainingApplications(std::move(applications));
    setSelectedWorkspaceID(selection);
    return true;
}

// ---- Entries ----

bool WorkspaceStore::addClonesToWorkspace(const std::vector<Uuid>& cloneIDs, const Uuid& workspaceID) {
    // An empty request is false, whereas a request whose clones are all present already is true.
    if (cloneIDs.empty()) return false;
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    // Only entries of kind clone are gathered. The set then serves both to skip clones the
    // workspace has and to skip ids repeated in the request.
    std::unordered_set<Uuid> collected;
    for (const auto& entry : target->entries)
        if (entry.kind == WorkspaceEntryKind::clone && entry.referenceID) collected.insert(*entry.referenceID);
    std::vector<WorkspaceEntry> added;
    for (const auto& cloneID : cloneIDs) {
        // Skipped before any lookup, so an id already in the workspace does not need a clone
        // record.
        if (!collected.insert(cloneID).second) continue;
        const auto& clones = siblings_.cloneProfiles();
        const auto& applications = siblings_.registeredApplications();
        auto clone = std::ranges::find(clones, cloneID, &CloneProfile::id);
        // One unknown clone, or one whose source application is not registered, refuses the whole
        // request; the entries gathered so far are dropped with the local vector.
        if (clone == clones.end()) return false;
        auto source = std::ranges::find(applications, clone->sourceApplicationID, &ApplicationDescriptor::id);
        if (source == applications.end()) return false;
        added.push_back(makeCloneEntry(*clone, &*source));
    }
    // With nothing to add, neither a save nor a toast change takes place.
    if (added.empty()) return true;
    std::ranges::move(added, std::back_inserter(target->entries));
    auto row = std::size_t(target - workspaces.begin());
    if (!commit(workspaces)) return false;
    publishAppendedEntries(std::move(workspaces), row);
    siblings_.clearToastMessage();
    return true;
}

Expected<void, WebsiteCloneError> WorkspaceStore::addWebsiteClonesToWorkspace(
    const std::vector<Uuid>& websiteCloneIDs, const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return unexpected(WebsiteCloneError::profileNotFound);
    std::unordered_set<Uuid> collected;
    for (const auto& entry : target->entries)
        if (entry.kind == WorkspaceEntryKind::websiteClone && entry.referenceID) collected.insert(*entry.referenceID);
    std::vector<WorkspaceEntry> added;
    for (const auto& id : websiteCloneIDs) {
        const auto& websiteClones = siblings_.websiteCloneProfiles();
        auto profile = std::ranges::find(websiteClones, id, &WebsiteCloneProfile::id);
        // Tested before the duplicate check, so unlike in addClonesToWorkspace, an id already in
        // the workspace still fails the whole request when its clone is missing or not ready.
        if (profile == websiteClones.end() || profile->installationState != WebsiteCloneInstallationState::ready)
            return unexpected(WebsiteCloneError::profileNotFound);
        if (collected.insert(id).second) added.push_back(makeWebsiteCloneEntry(*profile));
    }
    // Success without a save, which also covers an empty id list.
    if (added.empty()) return {};
    std::ranges::move(added, std::back_inserter(target->entries));
    auto row = std::size_t(target - workspaces.begin());
    if (!commit(workspaces))
        return unexpected(WebsiteCloneError::persistenceFailed);
    publishAppendedEntries(std::move(workspaces), row);
    return {};
}

bool WorkspaceStore::removeEntryAndPruneApplications(const Uuid& entryID, const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    auto entry = std::ranges::find(target->entries, entryID, &WorkspaceEntry::id);
    if (entry == target->entries.end()) return false;
    int workspaceRow = int(target - workspaces.begin());
    // Both rows are taken before the erase, which invalidates `entry`; they are the positions in
    // the list still published.
    int row = int(entry - target->entries.begin());
    target->entries.erase(entry);
    // Calculated after the erase, so an application that only this entry referred to is no longer
    // held by it.
    auto applications =
        pruneUnreferencedApplications(siblings_.registeredApplications(), workspaces, siblings_.cloneProfiles());
    if (!siblings_.commitWorkspaces(workspaces, applications)) return false;
    emit entryAboutToBeRemoved(workspaceRow, row);
    publishWorkspaces(std::move(workspaces));
    emit entryRemoved(workspaceRow, row);
    // Follows the publication of the workspaces, so the entry is gone before the registration it
    // may have used.
    siblings_.publishRemainingApplications(std::move(applications));
    siblings_.clearToastMessage();
    return true;
}

bool WorkspaceStore::moveWorkspaceEntry(const Uuid& draggedID, const Uuid& targetID, const Uuid& workspaceID) {
    if (draggedID == targetID) return false;
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    auto& entries = target->entries;
    auto from = std::ranges::find(entries, draggedID, &WorkspaceEntry::id);
    auto to = std::ranges::find(entries, targetID, &WorkspaceEntry::id);
    if (from == entries.end() || to == entries.end()) return false;
    // Positions are kept as numbers because the erase below invalidates the iterators.
    auto fromIndex = from - entries.begin();
    auto toIndex = to - entries.begin();
    int workspaceRow = int(target - workspaces.begin());
    auto dragged = std::move(*from);
    entries.erase(from);
    // The dragged entry ends at the target's old index in both directions. In A, B, C, D, dragging
    // A onto C gives B, C, A, D, and dragging D onto B gives A, D, B, C. After the erase the index
    // is at most the end, so the insert stays in range.
    entries.insert(entries.begin() + toIndex, std::move(dragged));
    if (!commit(workspaces)) return false;
    publishWorkspaces(std::move(workspaces));
    emit entryMoved(workspaceRow, int(fromIndex), int(toIndex));
    return true;
}

bool WorkspaceStore::updateEntryNote(const std::string& note, const Uuid& entryID, const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    auto entry = std::ranges::find(target->entries, entryID, &WorkspaceEntry::id);
    if (entry == target->entries.end()) return false;
    auto trimmed = trimmedPrefix(note, noteLimit);
    // A blank note clears the stored one, so an entry holds either no note or a non-empty one.
    entry->note = trimmed.empty() ? std::nullopt : std::optional(trimmed);
    if (!commit(workspaces)) return false;
    publishWorkspaces(std::move(workspaces));
    return true;
}

}  // namespace velmar::app
