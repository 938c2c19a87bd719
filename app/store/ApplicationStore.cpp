/*
 * Keeps the published list of registrations in step with its listeners and offers the small cache
 * updates other parts of the store use. A new list is saved through commitApplications first and
 * handed to publishApplications afterwards, which turns the difference into row signals. The cache
 * updates write no state.
 */
#include "app/store/ApplicationStore.h"

#include <algorithm>

#include "app/model/RowAnnouncements.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

ApplicationStore::ApplicationStore(ApplicationStoreSiblings& siblings, const StoreServices& services, QObject* parent)
    : QObject(parent), siblings_(siblings), services_(services) {}

// An equal list returns at once, without signals. Otherwise rows are matched by id, and the
// general signal follows after the row signals are done.
void ApplicationStore::publishApplications(std::vector<ApplicationDescriptor> applications) {
    if (applications_ == applications) return;
    replaceRowsOneByOne(applications_, std::move(applications), &ApplicationDescriptor::id,
                        {
                            .aboutToInsert = [this](int first, int last) { emit applicationsAboutToBeInserted(first, last); },
                            .inserted = [this](int first, int last) { emit applicationsInserted(first, last); },
                            .aboutToRemove = [this](int row) { emit applicationAboutToBeRemoved(row); },
                            .removed = [this](int row) { emit applicationRemoved(row); },
                            .aboutToMove = {},
                            .moved = [this](int from, int to) { emit applicationMoved(from, to); },
                            .changed = [this](int row) { emit applicationChanged(row); },
                        });
    emit availableApplicationsChanged();
}

bool ApplicationStore::commitApplications(const std::vector<ApplicationDescriptor>& applications,
                                          const std::vector<Workspace>& workspaces) {
    // A commit takes all the lists, so the clones and website clones are passed along as they
    // currently stand.
    auto lists = siblings_.currentLists();
    return siblings_.commit({workspaces, applications, std::move(lists.clones), std::move(lists.websiteClones)});
}

// The row is searched for by id each time; an id that is not in the published list has no row and
// emits nothing.
void ApplicationStore::announceAvailabilityChanged(const Uuid& id) {
    auto found = std::ranges::find(applications_, id, &ApplicationDescriptor::id);
    if (found != applications_.end()) emit applicationChanged(int(found - applications_.begin()));
}

// Stores the location alone: the icon and the missing mark stay as they were.
void ApplicationStore::recordApplicationLocation(const Uuid& id, const std::filesystem::path& url) {
    resolvedURLs_[id] = url;
    announceApplicationResolutions();
}

// A value the scan did not supply leaves the cached one in place, while the missing mark goes in
// either case. Only the row is announced here, not the general resolutions signal.
void ApplicationStore::takeScannedResolution(const Uuid& id, const std::optional<std::filesystem::path>& url,
                                             const std::optional<QImage>& icon) {
    if (url) resolvedURLs_[id] = *url;
    if (icon) applicationIcons_[id] = *icon;
    if (unavailableApplicationIDs_.erase(id) > 0) announceAvailabilityChanged(id);
}

}  // namespace velmar::app
