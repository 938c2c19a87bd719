/*
 * Has the daemon upgrade, one after another, the known clones that are not launch protected, and
 * keeps the published set of unprotected clone IDs and the notice about them in step. The set is
 * published whole before the first request, shrinks with each confirmed upgrade and is worked out
 * again from a fresh inventory at the end. The notice is cleared at the start and set again only
 * if clones are still unprotected. Both values announce their changes through
 * launchProtectionChanged.
 */
#include <algorithm>

#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/SigningProfiles.h"

namespace velmar::app {
namespace {

using protocol::HelperCloneManifest;
using protocol::HelperErrorCode;
using protocol::HelperFailure;

// The known clones whose manifests lack the current launcher, the payload's name or the
// signing profile their source requires, in inventory order.
std::vector<HelperCloneManifest> unprotectedManifests(const std::vector<HelperCloneManifest>& manifests,
                                                      const std::unordered_set<Uuid>& knownCloneIDs) {
    std::vector<HelperCloneManifest> found;
    for (const auto& manifest : manifests)
        if (knownCloneIDs.contains(manifest.cloneID) && !protocol::isCloneLaunchProtected(manifest))
            found.push_back(manifest);
    return found;
}

std::unordered_set<Uuid> cloneIDsOf(const std::vector<HelperCloneManifest>& manifests) {
    std::unordered_set<Uuid> ids;
    for (const auto& manifest : manifests) ids.insert(manifest.cloneID);
    return ids;
}

// A reply without an error is not enough: it has to name the same clone in every field and report
// the current launcher version. Otherwise the caller treats the upgrade as failed.
bool describesUpgradedClone(const protocol::UpgradeCloneLaunchProtectionResponse& response,
                            const HelperCloneManifest& manifest) {
    return response.cloneID == manifest.cloneID && response.shortID == manifest.shortID &&
           response.bundleIdentifier == manifest.cloneBundleIdentifier &&
           response.applicationPath == manifest.applicationPath &&
           response.launchGatekeeperVersion == protocol::currentLaunchGatekeeperVersion;
}

}  // namespace

void CloneStore::setLaunchProtectionNotice(std::optional<std::string> message) {
    if (launchProtectionNotice_ == message) return;
    launchProtectionNotice_ = std::move(message);
    emit launchProtectionChanged();
}

void CloneStore::publishUnprotectedCloneIDs(std::unordered_set<Uuid> ids) {
    if (unprotectedCloneIDs_ == ids) return;
    unprotectedCloneIDs_ = std::move(ids);
    emit launchProtectionChanged();
}

// Edits a copy because publishUnprotectedCloneIDs compares with the stored set; erasing in place
// would make both equal and no signal would go out. An unknown ID changes nothing. When the last
// ID goes, the notice goes with it.
void CloneStore::removeUnprotectedCloneID(const Uuid& cloneID) {
    auto ids = unprotectedCloneIDs_;
    ids.erase(cloneID);
    publishUnprotectedCloneIDs(std::move(ids));
    if (unprotectedCloneIDs_.empty()) setLaunchProtectionNotice(std::nullopt);
}

// The parameters are taken by value because the coroutine is suspended at each request: its frame
// then owns them, whatever the caller does with its own copies meanwhile.
QCoro::Task<> CloneStore::upgradeLaunchProtection(std::vector<HelperCloneManifest> manifests,
                                                   std::unordered_set<Uuid> knownCloneIDs,
                                                   std::shared_ptr<HelperClient> client) {
    // Clones added while this runs wait for the next validation.
    std::erase_if(knownCloneIDs,
                  [&](const Uuid& id) { return std::ranges::find(clones_, id, &CloneProfile::id) == clones_.end(); });
    auto candidates = unprotectedManifests(manifests, knownCloneIDs);
    // Published before any request, so clones still waiting for their turn already count as
    // unprotected.
    publishUnprotectedCloneIDs(cloneIDsOf(candidates));
    setLaunchProtectionNotice(std::nullopt);
    if (candidates.empty()) co_return;

    std::optional<std::string> notice;
    bool anyUpgraded = false;
    for (const auto& manifest : candidates) {
        // Starts as a failure, so that without a client each candidate takes the error path below.
        HelperResult<protocol::UpgradeCloneLaunchProtectionResponse> reply =
            unexpected(HelperClientError(HelperConnectionError::notInstalled));
        if (client) {
            auto upgrading = client->upgradeCloneLaunchProtection(
                {manifest.cloneID, manifest.shortID, manifest.cloneBundleIdentifier});
            reply = co_await std::move(upgrading);
        }
        if (reply && describesUpgradedClone(*reply, manifest)) {
            // Read anew from the member, which may have changed while the reply was awaited.
            auto ids = unprotectedCloneIDs_;
            ids.erase(manifest.cloneID);
            publishUnprotectedCloneIDs(std::move(ids));
            anyUpgraded = true;
            continue;
        }
        // A reply that came but did not match has no error of its own, so a verification failure
        // is made up for it; reply.error() may be read only when there is no value.
        HelperClientError error = reply ? HelperClientError(HelperFailure{
                                              HelperErrorCode::verificationFailed,
                                              localizedText("helper.error.application_unsupported"_key), {}, {}})
                                        : reply.error();
        // A running clone is what the user can act on, so its text wins.
        const auto* failure = std::get_if<HelperFailure>(&error);
        // The running text overwrites any earlier one, while other errors only fill an empty
        // notice. Failures in the order X, running, Y leave the running text; X, Y leave that of
        // X.
        if (failure && failure->code == HelperErrorCode::cloneRunning) {
            notice = localizedText("store.launch_protection.running"_key);
        } else if (!notice) {
            notice = siblings_.helperReadiness().messageForHelperError(error);
        }
    }

    // The manifests passed in predate the upgrades, so the daemon is asked again. If that request
    // fails, the set stays as the loop left it.
    if (anyUpgraded && client) {
        auto listing = client->inventory(protocol::InventoryRequest{});
        if (auto inventory = co_await std::move(listing)) {
            (void)reconcileInventory(*inventory);
            // May put back a clone the loop took out, if its new manifest still lacks protection.
            // A failed reconciliation does not prevent this step.
            publishUnprotectedCloneIDs(cloneIDsOf(unprotectedManifests(inventory->clones, knownCloneIDs)));
        }
    }
    // The loop's notice is dropped when nothing is left unprotected. It can also be empty while
    // clones remain, when each upgrade was confirmed but the new inventory disagrees; the general
    // text then stands in.
    if (!unprotectedCloneIDs_.empty())
        setLaunchProtectionNotice(notice ? notice : localizedText("store.launch_protection.unprotected"_key));
}

}  // namespace velmar::app
