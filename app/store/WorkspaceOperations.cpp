// The store's operations on workspaces and their entries, each committed before it is
// published and announced row by row.
#include "app/store/VelmarStore.h"

#include <QString>
#include <algorithm>
#include <utility>

#include "app/model/Graphemes.h"
#include "app/store/ApplicationRegistry.h"
#include "app/store/WorkspaceEntryFactory.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

constexpr std::size_t workspaceNameLimit = 20;
constexpr std::size_t noteLimit = 60;

// Trimmed of white space and line breaks at both ends, then cut to `limit` characters.
std::string trimmedPrefix(const std::string& text, std::size_t limit) {
    return graphemePrefix(QString::fromStdString(text).trimmed().toStdString(), limit);
}

}  // namespace

void VelmarStore::publishAppendedEntries(std::vector<Workspace> workspaces, std::size_t workspaceRow) {
    int row = int(workspaceRow);
    int first = int(workspaces_[workspaceRow].entries.size());
    int last = int(workspaces[workspaceRow].entries.size()) - 1;
    if (last < first) return publishWorkspaces(std::move(workspaces));
    emit entriesAboutToBeInserted(row, first, last);
    publishWorkspaces(std::move(workspaces));
    emit entriesInserted(row, first, last);
}

// ---- Workspaces ----

std::vector<Workspace>::iterator VelmarStore::findWorkspace(std::vector<Workspace>& workspaces, const Uuid& id) {
    return std::ranges::find(workspaces, id, &Workspace::id);
}

std::optional<Workspace> VelmarStore::workspace(const std::optional<Uuid>& id) const {
    if (!id) return std::nullopt;
    auto found = std::ranges::find(workspaces_, *id, &Workspace::id);
    if (found == workspaces_.end()) return std::nullopt;
    return *found;
}

std::optional<Workspace> VelmarStore::firstWorkspace() const {
    if (workspaces_.empty()) return std::nullopt;
    return workspaces_.front();
}

bool VelmarStore::isFirstWorkspace(const Uuid& id) const { return !workspaces_.empty() && workspaces_.front().id == id; }

void VelmarStore::selectWorkspace(const Uuid& id) {
    if (workspace(id)) setSelectedWorkspaceID(id);
}

bool VelmarStore::moveWorkspaceToFront(const Uuid& id) {
    auto workspaces = workspaces_;
    auto found = findWorkspace(workspaces, id);
    if (found == workspaces.end()) return false;
    if (found != workspaces.begin()) {
        int from = int(found - workspaces.begin());
        std::rotate(workspaces.begin(), found, found + 1);
        if (!commit({workspaces, applications_, clones_, websiteClones_})) return false;
        publishWorkspaces(std::move(workspaces));
        emit workspaceMoved(from, 0);
    }
    setSelectedWorkspaceID(id);
    return true;
}

std::optional<Workspace> VelmarStore::createWorkspace(const std::string& name, WorkspaceAccent accent) {
    auto trimmed = trimmedPrefix(name, workspaceNameLimit);
    if (trimmed.empty()) return std::nullopt;
    Workspace created{Uuid::random(), trimmed, accent, {}};
    auto workspaces = workspaces_;
    workspaces.push_back(created);
    if (!commit({workspaces, applications_, clones_, websiteClones_})) return std::nullopt;
    int row = int(workspaces_.size());
    emit workspacesAboutToBeInserted(row, row);
    publishWorkspaces(std::move(workspaces));
    emit workspacesInserted(row, row);
    setSelectedWorkspaceID(created.id);
    setToastMessage(std::nullopt);
    return created;
}

bool VelmarStore::renameWorkspace(const Uuid& id, const std::string& name) {
    auto trimmed = trimmedPrefix(name, workspaceNameLimit);
    if (trimmed.empty()) return false;
    auto workspaces = workspaces_;
    auto found = findWorkspace(workspaces, id);
    if (found == workspaces.end()) return false;
    found->name = trimmed;
    if (!commit({workspaces, applications_, clones_, websiteClones_})) return false;
    publishWorkspaces(std::move(workspaces));
    return true;
}

bool VelmarStore::removeWorkspace(const Uuid& id) {
    if (workspaces_.size() < 2) return false;
    auto workspaces = workspaces_;
    auto found = findWorkspace(workspaces, id);
    if (found == workspaces.end()) return false;
    auto index = std::size_t(found - workspaces.begin());
    workspaces.erase(found);
    auto applications =
        services_.repository ? pruneUnreferencedApplications(applications_, workspaces, clones_) : applications_;
    auto selection = selectedWorkspaceID_;
    if (selection == id) selection = workspaces[std::min(index, workspaces.size() - 1)].id;
    if (!commit({workspaces, applications, clones_, websiteClones_})) return false;
    emit workspaceAboutToBeRemoved(int(index));
    publishWorkspaces(std::move(workspaces));
    emit workspaceRemoved(int(index));
    publishApplications(applications);
    setSelectedWorkspaceID(selection);
    forgetApplicationState(applications);
    return true;
}

// ---- Entries ----

bool VelmarStore::addClonesToWorkspace(const std::vector<Uuid>& cloneIDs, const Uuid& workspaceID) {
    if (cloneIDs.empty()) return false;
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    std::unordered_set<Uuid> collected;
    for (const auto& entry : target->entries)
        if (entry.kind == WorkspaceEntryKind::clone && entry.referenceID) collected.insert(*entry.referenceID);
    std::vector<WorkspaceEntry> added;
    for (const auto& cloneID : cloneIDs) {
        if (!collected.insert(cloneID).second) continue;
        auto clone = std::ranges::find(clones_, cloneID, &CloneProfile::id);
        if (clone == clones_.end()) return false;
        auto source = std::ranges::find(applications_, clone->sourceApplicationID, &ApplicationDescriptor::id);
        if (source == applications_.end()) return false;
        added.push_back(makeCloneEntry(*clone, &*source));
    }
    if (added.empty()) return true;
    std::ranges::move(added, std::back_inserter(target->entries));
    auto row = std::size_t(target - workspaces.begin());
    if (!commit({workspaces, applications_, clones_, websiteClones_})) return false;
    publishAppendedEntries(std::move(workspaces), row);
    setToastMessage(std::nullopt);
    return true;
}

Expected<void, VelmarStore::WebsiteCloneError> VelmarStore::addWebsiteClonesToWorkspace(
    const std::vector<Uuid>& websiteCloneIDs, const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return unexpected(WebsiteCloneError::profileNotFound);
    std::unordered_set<Uuid> collected;
    for (const auto& entry : target->entries)
        if (entry.kind == WorkspaceEntryKind::websiteClone && entry.referenceID) collected.insert(*entry.referenceID);
    std::vector<WorkspaceEntry> added;
    for (const auto& id : websiteCloneIDs) {
        auto profile = std::ranges::find(websiteClones_, id, &WebsiteCloneProfile::id);
        if (profile == websiteClones_.end() || profile->installationState != WebsiteCloneInstallationState::ready)
            return unexpected(WebsiteCloneError::profileNotFound);
        if (collected.insert(id).second) added.push_back(makeWebsiteCloneEntry(*profile));
    }
    if (added.empty()) return {};
    std::ranges::move(added, std::back_inserter(target->entries));
    auto row = std::size_t(target - workspaces.begin());
    if (!commit({workspaces, applications_, clones_, websiteClones_}))
        return unexpected(WebsiteCloneError::persistenceFailed);
    publishAppendedEntries(std::move(workspaces), row);
    return {};
}

bool VelmarStore::removeEntryAndPruneApplications(const Uuid& entryID, const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    auto entry = std::ranges::find(target->entries, entryID, &WorkspaceEntry::id);
    if (entry == target->entries.end()) return false;
    int workspaceRow = int(target - workspaces.begin());
    int row = int(entry - target->entries.begin());
    target->entries.erase(entry);
    auto applications = pruneUnreferencedApplications(applications_, workspaces, clones_);
    if (!commit({workspaces, applications, clones_, websiteClones_})) return false;
    emit entryAboutToBeRemoved(workspaceRow, row);
    publishWorkspaces(std::move(workspaces));
    emit entryRemoved(workspaceRow, row);
    publishApplications(applications);
    forgetApplicationState(applications);
    setToastMessage(std::nullopt);
    return true;
}

bool VelmarStore::moveWorkspaceEntry(const Uuid& draggedID, const Uuid& targetID, const Uuid& workspaceID) {
    if (draggedID == targetID) return false;
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    auto& entries = target->entries;
    auto from = std::ranges::find(entries, draggedID, &WorkspaceEntry::id);
    auto to = std::ranges::find(entries, targetID, &WorkspaceEntry::id);
    if (from == entries.end() || to == entries.end()) return false;
    auto fromIndex = from - entries.begin();
    auto toIndex = to - entries.begin();
    int workspaceRow = int(target - workspaces.begin());
    auto dragged = std::move(*from);
    entries.erase(from);
    entries.insert(entries.begin() + toIndex, std::move(dragged));
    if (!commit({workspaces, applications_, clones_, websiteClones_})) return false;
    publishWorkspaces(std::move(workspaces));
    emit entryMoved(workspaceRow, int(fromIndex), int(toIndex));
    return true;
}

bool VelmarStore::updateEntryNote(const std::string& note, const Uuid& entryID, const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    auto entry = std::ranges::find(target->entries, entryID, &WorkspaceEntry::id);
    if (entry == target->entries.end()) return false;
    auto trimmed = trimmedPrefix(note, noteLimit);
    entry->note = trimmed.empty() ? std::nullopt : std::optional(trimmed);
    if (!commit({workspaces, applications_, clones_, websiteClones_})) return false;
    publishWorkspaces(std::move(workspaces));
    return true;
}

// ---- Application entries ----

std::pair<int, int> VelmarStore::importApplications(const std::vector<PersistedApplicationRecord>& records,
                                                    const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return {0, 0};
    auto applications = applications_;
    int added = 0;
    int skipped = 0;
    for (const auto& record : records) {
        auto registered = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
            return equalIgnoringCase(application.bundleIdentifier, record.bundleIdentifier);
        });
        if (registered != applications.end()) {
            registered->name = record.name;
            registered->bundleIdentifier = record.bundleIdentifier;
            registered->version = record.version;
        } else {
            registered = applications.insert(applications.end(), makeApplicationDescriptor(record));
        }
        bool present = std::ranges::any_of(target->entries, [&](const WorkspaceEntry& entry) {
            return entry.kind == WorkspaceEntryKind::originalApplication && entry.referenceID == registered->id;
        });
        if (present) {
            ++skipped;
        } else {
            target->entries.push_back(makeApplicationEntry(*registered));
            ++added;
        }
    }
    auto clones = relinkCloneSourceApplications(clones_, applications);
    auto row = std::size_t(target - workspaces.begin());
    if (!commit({workspaces, applications, clones, websiteClones_})) return {0, 0};
    publishAppendedEntries(std::move(workspaces), row);
    publishApplications(std::move(applications));
    publishClones(std::move(clones));
    cloneIDsRequiringOriginal_ = cloneIDsRequiringOriginalApplication(clones_, applications_);
    resolveApplicationsTogether([this] {
        for (const auto& application : applications_) resolveApplication(application);
    });
    relocalizeApplicationNames();
    setToastMessage(localizedText("toast.application_import_result"_key, {added, skipped}));
    return {added, skipped};
}

Expected<bool> VelmarStore::relocateApplication(const Uuid& entryID) {
    std::optional<Uuid> referenceID;
    for (const auto& workspace : workspaces_) {
        auto entry = std::ranges::find(workspace.entries, entryID, &WorkspaceEntry::id);
        if (entry != workspace.entries.end()) {
            referenceID = entry->referenceID;
            break;
        }
    }
    if (!referenceID) return false;
    auto registered = std::ranges::find(applications_, *referenceID, &ApplicationDescriptor::id);
    if (registered == applications_.end() || !services_.applicationAccessService) return false;

    auto chosen =
        VELMAR_TRY(services_.applicationAccessService->chooseReplacementApplication(registered->bundleIdentifier));
    if (!chosen) return false;

    // The dialog was modal: the list may have changed while it was open, so the
    // registration is found again by its id.
    auto applications = applications_;
    auto current = std::ranges::find(applications, *referenceID, &ApplicationDescriptor::id);
    if (current == applications.end()) return false;
    const auto& record = *chosen;
    current->name = record.name;
    current->bundleIdentifier = record.bundleIdentifier;
    current->version = record.version;
    current->locator = record.locator;
    auto relinked = *current;
    auto workspaces = updateApplicationEntries(workspaces_, relinked);
    if (!commit({workspaces, applications, clones_, websiteClones_})) return false;
    publishApplications(std::move(applications));
    publishWorkspaces(std::move(workspaces));
    resolveApplication(relinked);
    relocalizeApplicationNames();
    return true;
}

void VelmarStore::revealEntryApplicationInFinder(const Uuid& entryID) {
    std::optional<Uuid> referenceID;
    for (const auto& workspace : workspaces_)
        for (const auto& entry : workspace.entries)
            if (!referenceID && entry.id == entryID && entry.kind == WorkspaceEntryKind::originalApplication)
                referenceID = entry.referenceID;
    auto registered = referenceID ? std::ranges::find(applications_, *referenceID, &ApplicationDescriptor::id)
                                  : applications_.end();
    auto resolution = registered != applications_.end() ? resolveApplication(*registered) : std::nullopt;
    if (!resolution) {
        setToastMessage(localizedText("toast.application_unavailable"_key));
        return;
    }
    if (services_.entryLaunchService) services_.entryLaunchService->revealInFinder(resolution->url);
}

}  // namespace velmar::app
