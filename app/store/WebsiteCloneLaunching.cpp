// Launching website clones in their windows, the device preset the windows keep, and the
// launch state of their workspace entries.
#include <QPointer>
#include <algorithm>

#include "app/store/VelmarStore.h"
#include "app/store/WebsiteCloneStore.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

// The pointer leads into the given list and is good only until that list changes, so callers look
// the clone up again after a wait.
const WebsiteCloneProfile* readyClone(const std::vector<WebsiteCloneProfile>& clones, const Uuid& id) {
    auto found = std::ranges::find_if(clones, [&](const WebsiteCloneProfile& clone) {
        return clone.id == id && clone.installationState == WebsiteCloneInstallationState::ready;
    });
    return found == clones.end() ? nullptr : &*found;
}

}  // namespace

void WebsiteCloneStore::updateWebsiteCloneEntryLaunchState(LaunchState state, const Uuid& websiteCloneID) {
    siblings_.setEntryLaunchState(WorkspaceEntryKind::websiteClone, websiteCloneID, state);
}

// Reports the request, marks the clone's entries as launching, leaves the work to
// `openCloneWindow`, and turns its outcome into entry state, analytics and a toast. True only when
// the window opened.
QCoro::Task<bool> WebsiteCloneStore::launchWebsiteClone(Uuid websiteCloneID, AnalyticsSource source) {
    auto analytics = services_.analyticsClient;
    analytics->track(AnalyticsCloneLaunchRequested{AnalyticsCloneType::website, source, std::nullopt});
    auto refused = [&] {
        analytics->track(
            AnalyticsCloneLaunchFailed{AnalyticsCloneType::website, AnalyticsFailureReason::invalidInput, std::nullopt});
        return false;
    };
    if (!readyClone(websiteClones_, websiteCloneID)) co_return refused();
    // Only the start is marked here: `running` is set by the window service's `onOpenStateChange`
    // callback, which `installWindowCallbacks` connects.
    updateWebsiteCloneEntryLaunchState(LaunchState::launching, websiteCloneID);

    QPointer<WebsiteCloneStore> alive(this);
    auto opening = openCloneWindow(websiteCloneID);
    auto opened = co_await std::move(opening);
    // The store can be destroyed during the wait; from then on no member may be touched.
    if (!alive) co_return false;
    if (!opened) {
        // Takes the entries back out of `launching`, where a failed launch would otherwise leave
        // them.
        updateWebsiteCloneEntryLaunchState(LaunchState::notRunning, websiteCloneID);
        // A clone whose removal began meanwhile is refused as one that was never there.
        if (opened.error() == WebsiteCloneError::profileNotFound) co_return refused();
        analytics->track(
            AnalyticsCloneLaunchFailed{AnalyticsCloneType::website, AnalyticsFailureReason::webViewFailed, std::nullopt});
        siblings_.setToast(Toast::failure(text("website_clone.error.launch"_key)));
        co_return false;
    }
    services_.reviewCampaignService->recordSuccessfulCloneLaunch(ReviewCloneKind::website, Timestamp::now());
    recordFirstWebsiteCloneLaunch();
    co_return true;
}

// Lists the data stores, opens the clone's own one, then its window. Both services are held in
// locals and the store is tested after each wait, because either wait can outlast it.
QCoro::Task<Expected<void, WebsiteCloneError>> WebsiteCloneStore::openCloneWindow(Uuid websiteCloneID) {
    QPointer<WebsiteCloneStore> alive(this);
    auto dataStores = services_.websiteCloneDataStoreService;
    auto windows = services_.websiteCloneWindowService;
    // Listed before the store is opened, which would make it: only then does the listing
    // tell whether the clone's data was there before this launch.
    auto listing = dataStores->allDataStoreIdentifiers();
    auto identifiers = co_await std::move(listing);
    if (!alive) co_return unexpected(WebsiteCloneError::windowCreationFailed);
    VELMAR_CO_TRY(auto dataStoreIDs, std::move(identifiers));
    // The list may have changed during the wait, so the check made in `launchWebsiteClone` no
    // longer counts.
    const auto* clone = readyClone(websiteClones_, websiteCloneID);
    if (!clone) co_return unexpected(WebsiteCloneError::profileNotFound);
    bool hadData = dataStoreIDs.contains(websiteCloneID);
    VELMAR_CO_TRY(auto dataStore, dataStores->dataStore(websiteCloneID));
    auto opening = windows->openWindow(*clone, std::move(dataStore));
    auto opened = co_await std::move(opening);
    if (!alive) co_return unexpected(WebsiteCloneError::windowCreationFailed);
    VELMAR_CO_TRY_STATUS(std::move(opened));
    if (!readyClone(websiteClones_, websiteCloneID)) {
        // Its removal began while the window opened: the window must not hold its data.
        windows->closeWindow(websiteCloneID);
        co_return unexpected(WebsiteCloneError::profileNotFound);
    }
    // Creating a clone already makes its data store, so an id missing from the listing means that
    // earlier data is gone. The launch still succeeds; the user is only told.
    if (!hadData) siblings_.setToast(Toast::failure(text("website_clone.data_reset"_key)));
    co_return Expected<void, WebsiteCloneError>{};
}

void WebsiteCloneStore::recordFirstWebsiteCloneLaunch() {
    // A milestone is spent only where its event can be sent.
    if (!services_.analyticsClient->isEnabled() || !services_.analyticsMilestoneStore) return;
    auto milestone = "first-clone-launch." + std::string(milestoneWord(services_.distributionChannel)) + ".website";
    // `markIfFirst` decides whether the event goes out, so a later launch that finds the milestone
    // taken sends nothing.
    if (services_.analyticsMilestoneStore->markIfFirst(milestone))
        services_.analyticsClient->track(AnalyticsCloneFirstLaunchSucceeded{AnalyticsCloneType::website, std::nullopt});
}

// True means that the preset is in force, also when it was so before and nothing is saved. On
// false, for an unknown clone or a failed save, the list is unchanged.
bool WebsiteCloneStore::setWebsiteCloneDevicePreset(WebsiteCloneDevicePreset preset, const Uuid& websiteCloneID) {
    auto found = std::ranges::find(websiteClones_, websiteCloneID, &WebsiteCloneProfile::id);
    if (found == websiteClones_.end()) return false;
    if (found->devicePreset == preset) return true;
    auto candidate = websiteClones_;
    candidate[std::size_t(found - websiteClones_.begin())].devicePreset = preset;
    if (!siblings_.commitWebsiteClones(candidate, siblings_.currentWorkspaces())) return false;
    publishWebsiteClones(std::move(candidate));
    return true;
}

QCoro::Task<std::optional<std::string>> WebsiteCloneStore::openWebsiteCloneFromWindow(Uuid websiteCloneID) {
    // Fetched before the wait, since the store may be gone when the message is needed.
    auto launchFailure = text("website_clone.error.launch"_key);
    if (!readyClone(websiteClones_, websiteCloneID)) co_return launchFailure;
    QPointer<WebsiteCloneStore> alive(this);
    auto launching = launchWebsiteClone(websiteCloneID, AnalyticsSource::websiteCloneLibrary);
    bool launched = co_await std::move(launching);
    if (launched) co_return std::nullopt;
    // The toast can be read only while the store lives; without a store or a toast, the text
    // fetched at the start is the answer.
    if (alive && siblings_.toast()) co_return siblings_.toast()->message;
    co_return launchFailure;
}

}  // namespace velmar::app
