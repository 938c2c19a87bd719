// The registered applications: where each was found, the marks of the missing ones, their
// names in the interface language.
#include "app/store/ApplicationStore.h"
#include "app/store/VelmarStore.h"

#include <QString>
#include <algorithm>
#include <utility>

#include "app/catalog/ApplicationIcons.h"
#include "app/model/ApplicationRegistry.h"
#include "platform/values/Try.h"

namespace velmar::app {

// Asks the resolver and records the outcome either way, so a call changes the caches and may
// announce a row. Without a resolver the answer is empty and nothing is marked missing, because
// nothing was looked for.
std::optional<ApplicationResolution> ApplicationStore::resolveApplication(const ApplicationDescriptor& application) {
    if (!services_.applicationResolver) return std::nullopt;
    auto resolution = services_.applicationResolver->resolve(application);
    if (!resolution) {
        recordApplicationMissing(application.id);
        return std::nullopt;
    }
    recordApplicationFound(application.id, resolution->url);
    return *resolution;
}

Expected<ApplicationResolution> ApplicationStore::resolveSourceApplication(const Uuid& applicationID) {
    auto registered = std::ranges::find(applications_, applicationID, &ApplicationDescriptor::id);
    if (registered == applications_.end() || !services_.applicationResolver)
        return failure("the application is not available");
    // A resolver error returns from here to the caller, past any marking, unlike
    // resolveApplication, which records the application as missing.
    auto resolution = VELMAR_TRY(services_.applicationResolver->resolve(*registered));
    recordApplicationFound(applicationID, resolution.url);
    if (resolution.refreshedBookmarkData) {
        auto applications = applications_;
        auto& renewed = *std::ranges::find(applications, applicationID, &ApplicationDescriptor::id);
        renewed.locator = ApplicationLocator::securityScopedBookmark(*resolution.refreshedBookmarkData);
        // The renewed bookmark is published only after it was saved. If the save fails, the
        // published registration keeps its old locator and the caller still gets the resolution.
        if (commitApplications(applications, siblings_.workspaceStore().workspaces())) publishApplications(std::move(applications));
    }
    return resolution;
}

void ApplicationStore::resetApplicationResolutions() {
    // The batch holds back the resolutions signal until the caches are filled again, so its
    // listeners do not see them half empty. Rows are still announced one at a time as their marks
    // change.
    resolveApplicationsTogether([this] {
        resolvedURLs_.clear();
        applicationIcons_.clear();
        // The marks are emptied before their rows are announced, so a listener that reads the set
        // in response already finds the application unmarked.
        auto unavailable = std::exchange(unavailableApplicationIDs_, {});
        for (const auto& id : unavailable) announceAvailabilityChanged(id);
        // Marks the batch as pending even when no registration is left to resolve, so that
        // clearing the caches is still announced.
        announceApplicationResolutions();
        for (const auto& application : applications_) resolveApplication(application);
    });
}

// Batches may nest: the depth counts them, and the signal waits for the outermost one. With an
// inner batch inside an outer one the depth goes 1, 2, 1, 0, and the pending flag is looked at
// only at 0. It is reset before the signal goes out, so a listener that starts another batch
// begins with a clear flag.
void ApplicationStore::resolveApplicationsTogether(const std::function<void()>& work) {
    ++resolutionBatchDepth_;
    work();
    if (--resolutionBatchDepth_ == 0 && std::exchange(resolutionsPending_, false)) emit applicationResolutionsChanged();
}

void ApplicationStore::announceApplicationResolutions() {
    if (resolutionBatchDepth_ > 0)
        resolutionsPending_ = true;
    else
        emit applicationResolutionsChanged();
}

// The location and icon are replaced at each call, but the row is announced only when a missing
// mark was really removed. The general signal goes out, or is held by a batch, in both cases.
void ApplicationStore::recordApplicationFound(const Uuid& id, const std::filesystem::path& url) {
    resolvedURLs_[id] = url;
    applicationIcons_[id] = applicationIconImage(url);
    if (unavailableApplicationIDs_.erase(id) > 0) announceAvailabilityChanged(id);
    announceApplicationResolutions();
}

void ApplicationStore::recordApplicationMissing(const Uuid& id) {
    resolvedURLs_.erase(id);
    applicationIcons_.erase(id);
    // The insertion reports whether the id was new, so an application missing twice in a row
    // announces its row once.
    if (unavailableApplicationIDs_.insert(id).second) announceAvailabilityChanged(id);
    announceApplicationResolutions();
}

// Sets the mark alone: unlike recordApplicationMissing it keeps the cached location and icon. An
// id already marked causes no signal at all.
void ApplicationStore::markApplicationUnavailable(const Uuid& id) {
    if (!unavailableApplicationIDs_.insert(id).second) return;
    announceAvailabilityChanged(id);
    announceApplicationResolutions();
}

// Collects the source ids first, resolves each one once, gathers the changes in copies and saves
// them in a single commit. A source that cannot be resolved is passed over without being marked
// missing. False also covers a failed save, after which neither the lists nor the caches have
// changed.
bool ApplicationStore::refreshApplicationResolutions(const std::optional<Uuid>& cloneID) {
    if (!services_.applicationResolver) return false;
    std::vector<Uuid> sourceIDs;
    // Clones often share a source, so an id is taken once: three clones, two of them from the same
    // application, give two lookups.
    for (const auto& clone : siblings_.cloneProfiles())
        if ((!cloneID || clone.id == *cloneID) && std::ranges::find(sourceIDs, clone.sourceApplicationID) == sourceIDs.end())
            sourceIDs.push_back(clone.sourceApplicationID);

    auto applications = applications_;
    auto workspaces = siblings_.workspaceStore().workspaces();
    std::vector<std::pair<Uuid, std::filesystem::path>> found;
    bool changed = false;
    for (const auto& id : sourceIDs) {
        auto registration = std::ranges::find(applications, id, &ApplicationDescriptor::id);
        if (registration == applications.end()) continue;
        auto resolution = services_.applicationResolver->resolve(*registration);
        if (!resolution || !resolution->currentRecord) continue;
        const auto& current = *resolution->currentRecord;
        // Another application now stands where this one was: it is not taken in.
        if (!equalIgnoringCase(current.bundleIdentifier, registration->bundleIdentifier)) continue;
        auto updated = *registration;
        updated.name = current.name;
        updated.version = current.version;
        if (resolution->refreshedBookmarkData)
            updated.locator = ApplicationLocator::securityScopedBookmark(*resolution->refreshedBookmarkData);
        // Noted before the comparison, so once any registration has changed, the unchanged ones
        // found here have their locations and icons renewed as well.
        found.emplace_back(id, resolution->url);
        if (updated == *registration) continue;
        *registration = updated;
        // Each pass builds on the workspaces the previous one returned, so the updates of several
        // registrations add up.
        workspaces = updateApplicationEntries(std::move(workspaces), updated);
        changed = true;
    }
    // Nothing new to keep: the caches stay as the last full resolution left them.
    if (!changed) return false;
    if (!commitApplications(applications, workspaces)) return false;
    publishApplications(std::move(applications));
    siblings_.workspaceStore().publishWorkspaces(std::move(workspaces));
    resolveApplicationsTogether([&] {
        for (const auto& [id, url] : found) recordApplicationFound(id, url);
    });
    return true;
}

// Prefers the cached location and asks the resolver only when there is none. What it finds is
// cached without an icon, a mark or a signal, and a failure marks nothing, so looking up a name
// does not alter what is shown as missing.
std::optional<std::filesystem::path> ApplicationStore::applicationURLForLocalization(const ApplicationDescriptor& application) {
    if (auto cached = resolvedURLs_.find(application.id); cached != resolvedURLs_.end()) return cached->second;
    if (!services_.applicationResolver) return std::nullopt;
    auto resolution = services_.applicationResolver->resolve(application);
    if (!resolution) return std::nullopt;
    resolvedURLs_[application.id] = resolution->url;
    return resolution->url;
}

// Registered applications carry the name their bundle gives in the interface language, and
// so do their entries.
void ApplicationStore::relocalizeApplicationNames() {
    // Renames copies of the registrations and their entries, then saves both once. An application
    // without a location, or whose bundle gives no name or the same one, keeps its name; when none
    // differs, nothing is written.
    if (applications_.empty() || !services_.displayNameResolver) return;
    auto applications = applications_;
    auto workspaces = siblings_.workspaceStore().workspaces();
    bool renamed = false;
    for (auto& application : applications) {
        auto url = applicationURLForLocalization(application);
        if (!url) continue;
        auto name = services_.displayNameResolver->resolve(*url, siblings_.appLanguage());
        if (!name || name->empty() || *name == application.name) continue;
        application.name = *name;
        workspaces = updateApplicationEntries(std::move(workspaces), application);
        renamed = true;
    }
    if (!renamed || !commitApplications(applications, workspaces)) return;
    publishApplications(std::move(applications));
    siblings_.workspaceStore().publishWorkspaces(std::move(workspaces));
}

void ApplicationStore::forgetApplicationState(const std::vector<ApplicationDescriptor>& applications) {
    auto registered = [&](const Uuid& id) { return std::ranges::find(applications, id, &ApplicationDescriptor::id) != applications.end(); };
    // The three counts are added rather than joined with a logical or, which would stop at the
    // first container that lost something and leave the others uncleaned. An application known by
    // location and icon counts 2 and still causes one announcement.
    auto forgotten = std::erase_if(resolvedURLs_, [&](const auto& item) { return !registered(item.first); }) +
                     std::erase_if(applicationIcons_, [&](const auto& item) { return !registered(item.first); }) +
                     std::erase_if(unavailableApplicationIDs_, [&](const Uuid& id) { return !registered(id); });
    if (forgotten > 0) announceApplicationResolutions();
}

}  // namespace velmar::app
