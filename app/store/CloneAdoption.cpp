/*
 * Takes clones that the helper knows and the store does not into the store's records. The
 * automatic path loads the inventory, picks the available candidates, hands them to
 * adoptCloneManifests and turns the outcome into a notice key. Adoption checks the manifests
 * against the inventory and the current clones, extends copies of the application and clone lists,
 * commits them and publishes them once the commit has succeeded.
 */
#include <algorithm>

#include "app/model/ApplicationRegistry.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

using protocol::HelperCloneManifest;
using Availability = ExistingCloneCandidate::Availability;

// The manifest supplies the clone's identity, path and version, the registered application the ID
// and name of its source. A manifest without a source version gives an empty one, for which
// CloneContentUpgrade::make offers no upgrade.
CloneProfile adoptedClone(const HelperCloneManifest& manifest, const ApplicationDescriptor& source) {
    CloneProfile clone;
    clone.id = manifest.cloneID;
    clone.shortID = manifest.shortID;
    clone.bundleIdentifier = manifest.cloneBundleIdentifier;
    clone.sourceApplicationID = source.id;
    clone.sourceApplicationBundleIdentifier = manifest.sourceBundleIdentifier;
    clone.sourceApplicationName = source.name;
    clone.version = manifest.sourceVersion.value_or("");
    clone.name = manifest.displayName;
    // The clone's own icon is whatever the daemon built into it.
    clone.iconMode = CloneIconMode::custom;
    clone.installationState = CloneInstallationState::ready;
    clone.applicationPath = manifest.applicationPath;
    clone.createdAt = manifest.createdAt;
    return clone;
}

}  // namespace

void CloneStore::setAdoptionNoticeKey(std::optional<std::string> key) {
    if (adoptionNoticeKey_ == key) return;
    adoptionNoticeKey_ = std::move(key);
    emit automaticCloneAdoptionNoticeKeyChanged();
}

QCoro::Task<> CloneStore::adoptExistingClones() {
    if (siblings_.isPersistentStateLoadBlocked()) {
        setAdoptionNoticeKey("store.persistence.load_failed");
        co_return;
    }
    // A second call during the await below leaves the notice alone. The flag is cleared in finish,
    // so each return after this point has to go through it, or later calls would do nothing.
    if (isAutomaticallyAdoptingClones_) co_return;
    isAutomaticallyAdoptingClones_ = true;

    auto finish = [this](std::optional<std::string> key) {
        setAdoptionNoticeKey(std::move(key));
        isAutomaticallyAdoptingClones_ = false;
    };
    auto loading = siblings_.helperReadiness().loadHelperInventoryForAdoption(false);
    auto inventory = co_await std::move(loading);
    if (!inventory) {
        const auto* failure = std::get_if<protocol::HelperFailure>(&inventory.error());
        // A cancelled load tells nothing about the clones, so the notice keeps its present key and
        // no signal is emitted.
        if (failure && failure->code == protocol::HelperErrorCode::cancelled)
            finish(adoptionNoticeKey_);
        else
            finish("clone_adoption.error.load");
        co_return;
    }
    // Checked here for the sake of the notice: adoptCloneManifests refuses the same inventory, but
    // its inventoryBusy would be shown below as a load error.
    if (!inventory->incompleteOperationIDs.empty()) co_return finish("clone_adoption.error.busy");

    auto candidates = ExistingCloneCandidate::makeCandidates(inventory->clones, inventory->incompleteOperationIDs, clones_);
    std::vector<HelperCloneManifest> available;
    bool anyUnusable = false;
    for (const auto& candidate : candidates) {
        if (candidate.availability == Availability::available) available.push_back(candidate.manifest);
        // Conflicting or invalid candidates do not keep the available ones from being adopted;
        // they lead to the notice at the end.
        anyUnusable |= candidate.availability == Availability::conflict || candidate.availability == Availability::invalid;
    }
    auto adopted = adoptCloneManifests(available, *inventory);
    if (!adopted) {
        const auto& error = adopted.error();
        if (std::holds_alternative<CloneAdoptionCancelled>(error)) co_return finish(adoptionNoticeKey_);
        bool saveFailed = std::get<ExistingCloneAdoptionError>(error) == ExistingCloneAdoptionError::persistenceFailed;
        co_return finish(saveFailed ? "store.persistence.save_failed" : "clone_adoption.error.load");
    }
    finish(anyUnusable ? std::optional<std::string>("clone_adoption.automatic.unavailable") : std::nullopt);
}

// One manifest that is no longer available fails the whole call before anything is stored, while
// repeats and clones already added are counted as skipped. Given A, A and B, with A available and
// B already added, the result is 1 adopted and 2 skipped.
Expected<CloneAdoptionCounts, CloneAdoptionError> CloneStore::adoptCloneManifests(
    const std::vector<HelperCloneManifest>& manifests, const protocol::InventoryResponse& inventory,
    const CancellationToken& cancellation) {
    if (siblings_.isPersistentStateLoadBlocked()) return unexpected(CloneAdoptionError(ExistingCloneAdoptionError::persistenceFailed));
    if (!inventory.incompleteOperationIDs.empty())
        return unexpected(CloneAdoptionError(ExistingCloneAdoptionError::inventoryBusy));

    auto candidates = ExistingCloneCandidate::makeCandidates(inventory.clones, inventory.incompleteOperationIDs, clones_);
    std::unordered_set<Uuid> seen;
    std::vector<const HelperCloneManifest*> adopting;
    CloneAdoptionCounts counts;
    for (const auto& manifest : manifests) {
        if (!seen.insert(manifest.cloneID).second) {
            ++counts.skipped;
            continue;
        }
        // Matches by the whole manifest rather than the clone ID, so a manifest that no longer
        // equals the inventory's is reported as changed.
        auto candidate = std::ranges::find(candidates, manifest, &ExistingCloneCandidate::manifest);
        if (candidate == candidates.end())
            return unexpected(CloneAdoptionError(ExistingCloneAdoptionError::inventoryChanged));
        if (candidate->availability == Availability::alreadyAdded) {
            ++counts.skipped;
        } else if (candidate->availability == Availability::available) {
            // The pointers lead into the caller's vector, which outlives this call because nothing
            // here suspends.
            adopting.push_back(&manifest);
        } else {
            return unexpected(CloneAdoptionError(ExistingCloneAdoptionError::inventoryChanged));
        }
    }
    if (adopting.empty()) return counts;

    auto applications = registeredApplications();
    auto clones = clones_;
    std::unordered_set<Uuid> newlyUnavailable;
    for (const auto* manifest : adopting) {
        // The search covers applications added in earlier rounds, so two clones of one
        // unregistered source share a single registration.
        auto source = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
            return equalIgnoringCase(application.bundleIdentifier, manifest->sourceBundleIdentifier);
        });
        if (source == applications.end()) {
            bool unavailable = false;
            // Insertion may move the list's storage, so source is taken from the returned iterator
            // and used before the next insertion.
            source = applications.insert(applications.end(),
                                         registerAdoptedSource(manifest->sourceBundleIdentifier, unavailable));
            if (unavailable) newlyUnavailable.insert(source->id);
        }
        clones.push_back(adoptedClone(*manifest, *source));
    }
    // The last point at which cancelling leaves the stored state untouched; after the commit the
    // adoption is carried through.
    if (cancellation.isCancelled()) return unexpected(CloneAdoptionError(CloneAdoptionCancelled{}));
    if (!commit({siblings_.workspaceStore().workspaces(), applications, clones, siblings_.websiteCloneProfiles()}))
        return unexpected(CloneAdoptionError(ExistingCloneAdoptionError::persistenceFailed));

    // Applications are published before the clones that refer to them by ID, and marked
    // unavailable after they have been published.
    registrations().publishApplications(std::move(applications));
    publishClones(std::move(clones));
    for (const auto& id : newlyUnavailable) registrations().markApplicationUnavailable(id);
    setAdoptionNoticeKey(std::nullopt);
    counts.adopted = int(adopting.size());
    return counts;
}

// A source application known only by the adopted clone's manifest, registered by its
// bundle identifier and named as it reads on disk when it can be found there.
ApplicationDescriptor CloneStore::registerAdoptedSource(const std::string& bundleIdentifier, bool& unavailable) {
    // Starts with the bundle identifier as the name and an empty version, which remain when no
    // matching record is found on disk.
    PersistedApplicationRecord record{Uuid::random(), bundleIdentifier, bundleIdentifier, "",
                                      ApplicationLocator::launchServices(bundleIdentifier)};
    auto descriptor = makeApplicationDescriptor(record);
    std::optional<ApplicationResolution> resolution;
    if (services_.applicationResolver)
        if (auto resolved = services_.applicationResolver->resolve(descriptor)) resolution = std::move(*resolved);
    const auto* current = resolution && resolution->currentRecord ? &*resolution->currentRecord : nullptr;
    // A bundle with another identifier is a different application: its name and version are not
    // taken, and the source counts as unavailable.
    bool sameApplication = current && equalIgnoringCase(current->bundleIdentifier, bundleIdentifier);
    if (sameApplication) {
        descriptor.name = current->name;
        descriptor.version = current->version;
    }
    // Found without a record of what is there: taken as available.
    unavailable = !resolution || (current && !sameApplication);
    return descriptor;
}

}  // namespace velmar::app
