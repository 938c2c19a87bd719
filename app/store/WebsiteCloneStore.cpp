// The website clones' list, the window service's callbacks, and removing website clones with
// their data, also finishing removals an earlier run left.
#include <QPointer>
#include <algorithm>

#include "app/store/VelmarStore.h"
#include "app/store/WebsiteCloneStore.h"
#include "platform/values/Try.h"

#include <qcoro/qcorosignal.h>

namespace velmar::app {

WebsiteCloneStore::WebsiteCloneStore(WebsiteCloneStoreSiblings& siblings, const StoreServices& services,
                                     QObject* parent)
    : QObject(parent), siblings_(siblings), services_(services) {
    installWindowCallbacks();
}

void WebsiteCloneStore::installWindowCallbacks() {
    QPointer<WebsiteCloneStore> self(this);
    // When the store is gone the message still follows the system's language.
    auto localization = services_.localization;
    auto& callbacks = services_.websiteCloneWindowService->callbacks;
    callbacks.onOpenStateChange = [self](const Uuid& id, bool isOpen) {
        if (self) self->updateWebsiteCloneEntryLaunchState(isOpen ? LaunchState::running : LaunchState::notRunning, id);
    };
    callbacks.onDevicePresetChange = [self](const Uuid& id, WebsiteCloneDevicePreset preset) {
        return self && self->setWebsiteCloneDevicePreset(preset, id);
    };
    callbacks.availableWebsiteClones = [self] {
        return self ? self->availableWebsiteClonesForWindows() : std::vector<WebsiteCloneProfile>{};
    };
    callbacks.openExistingWebsiteClone = [self, localization](Uuid id) -> QCoro::Task<std::optional<std::string>> {
        if (!self) co_return localization->text("website_clone.error.launch"_key, AppLanguage::system);
        auto opening = self->openWebsiteCloneFromWindow(id);
        co_return co_await std::move(opening);
    };
}

void WebsiteCloneStore::publishWebsiteClones(std::vector<WebsiteCloneProfile> websiteClones) {
    if (websiteClones_ == websiteClones) return;
    websiteClones_ = std::move(websiteClones);
    emit websiteClonesChanged();
}

QCoro::Task<Expected<void, WebsiteCloneError>> WebsiteCloneStore::removeWebsiteClone(Uuid websiteCloneID) {
    QPointer<WebsiteCloneStore> alive(this);
    if (auto running = removalsInFlight_.find(websiteCloneID); running != removalsInFlight_.end()) {
        // One removal per clone: a second one waits for the first and answers as it did.
        auto run = running->second;
        while (alive && !run->outcome) co_await qCoro(this, &WebsiteCloneStore::websiteCloneRemovalEnded);
        if (!run->outcome) co_return unexpected(WebsiteCloneError::deletionFailed);
        co_return *run->outcome;
    }
    auto run = std::make_shared<RemovalRun>();
    removalsInFlight_.emplace(websiteCloneID, run);
    auto removing = runRemoval(websiteCloneID);
    run->outcome = co_await std::move(removing);
    if (!alive) co_return *run->outcome;
    removalsInFlight_.erase(websiteCloneID);
    emit websiteCloneRemovalEnded();
    co_return *run->outcome;
}

QCoro::Task<Expected<void, WebsiteCloneError>> WebsiteCloneStore::runRemoval(Uuid websiteCloneID) {
    auto found = std::ranges::find(websiteClones_, websiteCloneID, &WebsiteCloneProfile::id);
    if (found == websiteClones_.end()) co_return Expected<void, WebsiteCloneError>{};

    // Saved before anything goes, so that a removal cut short is finished at the next start.
    auto marked = websiteClones_;
    marked[std::size_t(found - websiteClones_.begin())].installationState = WebsiteCloneInstallationState::deleting;
    if (!siblings_.commitWebsiteClones(marked, siblings_.currentWorkspaces()))
        co_return unexpected(WebsiteCloneError::persistenceFailed);
    publishWebsiteClones(std::move(marked));
    services_.websiteCloneWindowService->closeWindow(websiteCloneID);

    QPointer<WebsiteCloneStore> alive(this);
    auto dataStores = services_.websiteCloneDataStoreService;  // outlives the store while it works
    auto removing = dataStores->removeDataStore(websiteCloneID);
    VELMAR_CO_TRY_STATUS(co_await std::move(removing));
    // Its data is gone but the record stays `deleting` in the file: the next start drops it.
    if (!alive) co_return unexpected(WebsiteCloneError::persistenceFailed);

    // The lists as they are now: whatever changed while the data went is kept.
    auto websiteClones = websiteClones_;
    std::erase_if(websiteClones, [&](const WebsiteCloneProfile& clone) { return clone.id == websiteCloneID; });
    auto workspaces = siblings_.currentWorkspaces();
    for (auto& workspace : workspaces)
        std::erase_if(workspace.entries, [&](const WorkspaceEntry& entry) {
            return entry.kind == WorkspaceEntryKind::websiteClone && entry.referenceID == websiteCloneID;
        });
    if (!siblings_.commitWebsiteClones(websiteClones, workspaces))
        co_return unexpected(WebsiteCloneError::persistenceFailed);
    publishWebsiteClones(std::move(websiteClones));
    siblings_.removeWebsiteCloneEntries(websiteCloneID);
    co_return Expected<void, WebsiteCloneError>{};
}

QCoro::Task<> WebsiteCloneStore::recoverWebsiteCloneDeletions() {
    std::vector<Uuid> interrupted;
    for (const auto& clone : websiteClones_)
        if (clone.installationState == WebsiteCloneInstallationState::deleting) interrupted.push_back(clone.id);
    QPointer<WebsiteCloneStore> alive(this);
    for (const auto& id : interrupted) {
        auto removing = removeWebsiteClone(id);
        auto removed = co_await std::move(removing);
        if (!alive) co_return;
        if (!removed) siblings_.showRecoveryFailure();
    }
}

std::vector<WebsiteCloneProfile> WebsiteCloneStore::availableWebsiteClonesForWindows() const {
    std::vector<WebsiteCloneProfile> ready;
    std::ranges::copy_if(websiteClones_, std::back_inserter(ready), [](const WebsiteCloneProfile& clone) {
        return clone.installationState == WebsiteCloneInstallationState::ready;
    });
    return ready;
}

}  // namespace velmar::app
