// The entries of registered applications: importing a list of them into a workspace,
// relinking one to a copy the user chooses, and showing one in the file manager.
#include "app/store/ApplicationStore.h"
#include "app/store/VelmarStore.h"

#include <algorithm>
#include <utility>

#include "app/model/ApplicationRegistry.h"
#include "app/store/WorkspaceEntryFactory.h"
#include "platform/values/Try.h"

namespace velmar::app {

// Works on copies of the workspaces and registrations, saves them together and then publishes
// them. An unknown workspace or a failed save answers {0, 0} with nothing published. Each record
// counts once, as added or skipped, by whether the target workspace already holds an entry for its
// registration.
std::pair<int, int> ApplicationStore::importApplications(const std::vector<PersistedApplicationRecord>& records,
                                                    const Uuid& workspaceID) {
    auto workspaces = siblings_.workspaceStore().workspaces();
    auto target = WorkspaceStore::findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return {0, 0};
    auto applications = applications_;
    int added = 0;
    int skipped = 0;
    for (const auto& record : records) {
        // The search runs over the growing copy, so a second record with the same identifier, in
        // whatever case, finds the registration the first one inserted. Three records, two of them
        // sharing an identifier, answer {2, 1} for a workspace that held none of them.
        auto registered = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
            return equalIgnoringCase(application.bundleIdentifier, record.bundleIdentifier);
        });
        if (registered != applications.end()) {
            // A known registration keeps its id and its locator, so entries and clones that refer
            // to it by id stay attached.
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
    auto clones = relinkCloneSourceApplications(siblings_.cloneProfiles(), applications);
    // The row is worked out while the local copy is intact: target points into workspaces, which
    // is moved away when published.
    auto row = std::size_t(target - workspaces.begin());
    auto lists = siblings_.currentLists();
    if (!siblings_.commit({workspaces, applications, clones, lists.websiteClones})) return {0, 0};
    siblings_.workspaceStore().publishAppendedEntries(std::move(workspaces), row);
    publishApplications(std::move(applications));
    siblings_.publishRelinkedClones(std::move(clones));
    // Resolving walks applications_, so it has to follow the publishing above. The batch turns the
    // results for the whole list into one signal, and the renaming after it can use the locations
    // just cached.
    resolveApplicationsTogether([this] {
        for (const auto& application : applications_) resolveApplication(application);
    });
    relocalizeApplicationNames();
    siblings_.setToast(Toast::done(siblings_.localizedText("toast.application_import_result"_key, {added, skipped})));
    return {added, skipped};
}

// Goes from the entry to its reference and from there to the registration, and keeps the
// registration's id while everything the chosen copy provides is replaced. False covers an unknown
// entry, a missing registration or service, an empty choice and a failed save.
Expected<bool> ApplicationStore::relocateApplication(const Uuid& entryID) {
    std::optional<Uuid> referenceID;
    for (const auto& workspace : siblings_.workspaceStore().workspaces()) {
        auto entry = std::ranges::find(workspace.entries, entryID, &WorkspaceEntry::id);
        if (entry != workspace.entries.end()) {
            referenceID = entry->referenceID;
            break;
        }
    }
    if (!referenceID) return false;
    auto registered = std::ranges::find(applications_, *referenceID, &ApplicationDescriptor::id);
    if (registered == applications_.end() || !services_.applicationAccessService) return false;

    // An error from the chooser leaves the method here, before anything is copied or changed.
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
    auto workspaces = updateApplicationEntries(siblings_.workspaceStore().workspaces(), relinked);
    // The registration and the entries showing it are saved in one commit, so a failed save leaves
    // both published lists as they were.
    if (!commitApplications(applications, workspaces)) return false;
    publishApplications(std::move(applications));
    siblings_.workspaceStore().publishWorkspaces(std::move(workspaces));
    resolveApplication(relinked);
    relocalizeApplicationNames();
    return true;
}

void ApplicationStore::revealEntryApplicationInFinder(const Uuid& entryID) {
    std::optional<Uuid> referenceID;
    for (const auto& workspace : siblings_.workspaceStore().workspaces())
        for (const auto& entry : workspace.entries)
            if (!referenceID && entry.id == entryID && entry.kind == WorkspaceEntryKind::originalApplication)
                referenceID = entry.referenceID;
    auto registered = referenceID ? std::ranges::find(applications_, *referenceID, &ApplicationDescriptor::id)
                                  : applications_.end();
    // The application is looked up again instead of trusting the cached location, which also
    // refreshes its mark and icon. An unknown entry, one of another kind and an application that
    // cannot be found all end in the same toast.
    auto resolution = registered != applications_.end() ? resolveApplication(*registered) : std::nullopt;
    if (!resolution) {
        siblings_.setToast(Toast::failure(siblings_.localizedText("toast.application_unavailable"_key, {})));
        return;
    }
    if (services_.entryLaunchService) services_.entryLaunchService->revealInFinder(resolution->url);
}

}  // namespace velmar::app
