/*
 * Gathers the applications a clone can be made from, registers the chosen one and starts drafts
 * from it. A refresh scans the catalog and replaces three members together: the descriptors, and
 * their locations and icons keyed by the same ids. addCloneSourceApplication reads those members
 * and saves the registration, workspace entries and clones in one commit before publishing them.
 * makeCloneDraft chains refresh, match, registration and draft, whereas
 * makeCloneDraftForApplication starts from an application already registered and scans nothing.
 */
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <qcoro/qcorofuture.h>

#include "app/catalog/ApplicationDisplayOrder.h"
#include "app/catalog/ApplicationIcons.h"
#include "app/model/ApplicationRegistry.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "platform/values/Try.h"

namespace velmar::app {

void CloneStore::setLoadingCloneSources(bool loading) {
    if (loadingCloneSources_ == loading) return;
    loadingCloneSources_ = loading;
    emit loadingCloneSourceApplicationsChanged();
}

QCoro::Task<> CloneStore::refreshCloneSourceApplications() {
    // A call made during a scan returns at once and does not wait for that scan's result.
    if (loadingCloneSources_) co_return;
    // With no catalog to scan, the registered applications are offered as sources, sorted, and the
    // stored locations and icons stay as they are.
    if (!services_.installedApplicationCatalog) {
        auto sources = registeredApplications();
        sortInApplicationDescriptorOrder(sources);
        cloneSourceApplications_ = std::move(sources);
        emit cloneSourceApplicationsChanged();
        co_return;
    }
    // Set before the first suspension, so that a second call arriving during the scan stops at the
    // check above.
    setLoadingCloneSources(true);
    auto scanning = services_.installedApplicationCatalog->installedApplications(true);
    auto candidates = co_await std::move(scanning);
    // Everything is collected in locals, so the previous list stays on screen until the new names,
    // locations and icons are all there.
    std::vector<ApplicationDescriptor> sources;
    std::unordered_map<Uuid, std::filesystem::path> urls;
    std::vector<std::pair<Uuid, std::filesystem::path>> iconBundles;
    for (const auto& candidate : candidates) {
        const std::filesystem::path url = candidate.applicationPath;
        std::optional<std::string> name;
        // Without a resolver, or when it gives no name, the candidate's own name is used.
        if (services_.displayNameResolver) name = services_.displayNameResolver->resolve(url, siblings_.appLanguage());
        sources.push_back({candidate.id, name.value_or(candidate.name), candidate.bundleIdentifier, candidate.version,
                           fallbackApplicationSymbolName(candidate.bundleIdentifier),
                           commonApplicationAccent(candidate.bundleIdentifier),
                           ApplicationLocator::launchServices(candidate.bundleIdentifier)});
        urls[candidate.id] = url;
        // Without the access service no bundle is read for an icon; the icon map ends up empty and
        // cloneSourceIcon falls back to cloneIcon.
        if (services_.applicationAccessService) iconBundles.emplace_back(candidate.id, url);
    }
    // Hundreds of icons to decode: off the main thread, which keeps drawing meanwhile.
    auto reading = QtConcurrent::run([iconBundles] {
        // Works on its captured copy of the pairs and touches no member of the store, which
        // belongs to the main thread.
        std::unordered_map<Uuid, QImage> read;
        for (const auto& [id, bundle] : iconBundles) read[id] = applicationIconImage(bundle);
        return read;
    });
    auto icons = co_await std::move(reading);
    // The three members change with no suspension between them and before the signal, so a
    // listener never sees a descriptor beside another scan's location or icon.
    cloneSourceApplications_ = std::move(sources);
    cloneSourceApplicationURLs_ = std::move(urls);
    cloneSourceApplicationIcons_ = std::move(icons);
    emit cloneSourceApplicationsChanged();
    setLoadingCloneSources(false);
}

// Looks among the scanned sources first; an id they do not hold may be a clone's or a
// registration's, which cloneIcon answers.
std::optional<QImage> CloneStore::cloneSourceIcon(const Uuid& id) const {
    if (auto icon = cloneSourceApplicationIcons_.find(id); icon != cloneSourceApplicationIcons_.end()) return icon->second;
    return cloneIcon(id);
}

// Registers a scanned source, or refreshes the registration its bundle identifier already has. The
// returned descriptor can therefore carry another id than the one passed in: callers must go on
// with the returned one.
Expected<ApplicationDescriptor, CloneCreationError> CloneStore::addCloneSourceApplication(const Uuid& id) {
    auto source = std::ranges::find(cloneSourceApplications_, id, &ApplicationDescriptor::id);
    if (source == cloneSourceApplications_.end()) return unexpected(CloneSourceError::applicationUnavailable);
    auto applications = registeredApplications();
    // Matched by bundle identifier and not by id, ignoring case: a source "Org.Example.App"
    // updates a registration "org.example.app" instead of adding a second one.
    auto existing = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
        return equalIgnoringCase(application.bundleIdentifier, source->bundleIdentifier);
    });
    ApplicationDescriptor registered = *source;
    if (existing != applications.end()) {
        // The registration keeps its identity, symbol and accent; the rest is the source's.
        registered.id = existing->id;
        registered.symbolName = existing->symbolName;
        registered.accent = existing->accent;
        registered.locator = ApplicationLocator::launchServices(source->bundleIdentifier);
        *existing = registered;
    } else {
        applications.push_back(registered);
    }
    auto workspaces = updateApplicationEntries(siblings_.workspaceStore().workspaces(), registered);
    // Relinked against the changed copy of the registrations, so clones can be tied to the
    // application being added.
    auto clones = relinkCloneSourceApplications(clones_, applications);
    // All lists go into one save, and nothing is published before it succeeds; a failure leaves
    // the store showing what the file holds.
    if (!commit({workspaces, applications, clones, siblings_.websiteCloneProfiles()})) return unexpected(StorePersistenceError::saveFailed);
    siblings_.workspaceStore().publishWorkspaces(std::move(workspaces));
    registrations().publishApplications(std::move(applications));
    publishClones(std::move(clones));
    // Computed after publishing, since it reads the published clones and registrations and would
    // otherwise work from the old ones.
    cloneIDsRequiringOriginal_ = cloneIDsRequiringOriginalApplication(clones_, registeredApplications());
    std::optional<std::filesystem::path> url;
    // The scan's maps are keyed by the source's id, so they are searched with `id`, while the
    // result is handed over under registered.id.
    if (auto found = cloneSourceApplicationURLs_.find(id); found != cloneSourceApplicationURLs_.end()) url = found->second;
    std::optional<QImage> icon;
    if (auto found = cloneSourceApplicationIcons_.find(id); found != cloneSourceApplicationIcons_.end()) icon = found->second;
    registrations().takeScannedResolution(registered.id, url, icon);
    return registered;
}

QCoro::Task<Expected<CloneDraft, CloneCreationError>> CloneStore::makeCloneDraft(InstalledApplicationCandidate candidate) {
    VELMAR_CO_TRY_STATUS(siblings_.helperReadiness().requireReadyHelper());
    auto refreshing = refreshCloneSourceApplications();
    co_await std::move(refreshing);
    // Two copies of one application are told apart by where they are.
    const auto wanted = resolvedStandardizedPath(candidate.applicationPath);
    // Both the bundle identifier and the resolved path must agree. With copies in /Applications
    // and in ~/Applications, only the one at the candidate's path is taken; a source with no known
    // location never matches.
    auto source = std::ranges::find_if(cloneSourceApplications_, [&](const ApplicationDescriptor& descriptor) {
        auto url = cloneSourceApplicationURLs_.find(descriptor.id);
        return equalIgnoringCase(descriptor.bundleIdentifier, candidate.bundleIdentifier) &&
               url != cloneSourceApplicationURLs_.end() && resolvedStandardizedPath(url->second) == wanted;
    });
    if (source == cloneSourceApplications_.end()) co_return unexpected(CloneSourceError::applicationUnavailable);
    VELMAR_CO_TRY(const auto registered, addCloneSourceApplication(source->id));
    auto first = siblings_.workspaceStore().firstWorkspace();
    // The draft refers to the registration's id, as the source's may differ from it. With no
    // workspace at all it is made without one.
    co_return CloneDraft::forApplication(registered.id, candidate.name, first ? std::optional(first->id) : std::nullopt,
                                         siblings_.appLanguage(), *services_.localization);
}

std::optional<CloneDraft> CloneStore::makeCloneDraftForApplication(const Uuid& applicationID,
                                                                    const Uuid& workspaceID) const {
    // registeredApplications() returns a reference to one list, so this iterator can be compared
    // with the end() of a second call.
    auto application = std::ranges::find(registeredApplications(), applicationID, &ApplicationDescriptor::id);
    // An unknown application or workspace gives no draft.
    if (application == registeredApplications().end() || !siblings_.workspaceStore().workspace(workspaceID)) return std::nullopt;
    return CloneDraft::forApplication(application->id, application->name, workspaceID, siblings_.appLanguage(),
                                      *services_.localization);
}

// Clone sources carry the name their bundle gives in the interface language.
void CloneStore::relocalizeCloneSourceApplications() {
    if (cloneSourceApplications_.empty() || !services_.displayNameResolver) return;
    bool renamed = false;
    for (auto& source : cloneSourceApplications_) {
        auto url = cloneSourceApplicationURLs_.find(source.id);
        // A source without a known location, such as one offered without a catalog, keeps its
        // name.
        if (url == cloneSourceApplicationURLs_.end()) continue;
        auto name = services_.displayNameResolver->resolve(url->second, siblings_.appLanguage());
        // An absent, empty or unchanged name is not a rename, so a language switch that alters
        // nothing sends no signal. Renamed sources keep their place in the list.
        if (!name || name->empty() || *name == source.name) continue;
        source.name = *name;
        renamed = true;
    }
    if (renamed) emit cloneSourceApplicationsChanged();
}

}  // namespace velmar::app
