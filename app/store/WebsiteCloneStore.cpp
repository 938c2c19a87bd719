// Removing website clones with their data, and finishing removals an earlier run left.
#include <QPointer>
#include <algorithm>

#include "app/store/WebsiteCloneStore.h"
#include "platform/values/Try.h"

namespace velmar::app {

WebsiteCloneStore::WebsiteCloneStore(WebsiteCloneStoreSiblings& siblings,
                                     std::shared_ptr<WebsiteCloneDataStoreServing> dataStoreService,
                                     std::shared_ptr<WebsiteCloneWindowServing> windowService, QObject* parent)
    : QObject(parent),
      siblings_(siblings),
      dataStoreService_(std::move(dataStoreService)),
      windowService_(std::move(windowService)) {}

void WebsiteCloneStore::publishWebsiteClones(std::vector<WebsiteCloneProfile> websiteClones) {
    if (websiteClones_ == websiteClones) return;
    websiteClones_ = std::move(websiteClones);
    emit websiteClonesChanged();
}

QCoro::Task<Expected<void, WebsiteCloneError>> WebsiteCloneStore::removeWebsiteClone(Uuid websiteCloneID) {
    auto found = std::ranges::find(websiteClones_, websiteCloneID, &WebsiteCloneProfile::id);
    if (found == websiteClones_.end()) co_return Expected<void, WebsiteCloneError>{};

    // Saved before anything goes, so that a removal cut short is finished at the next start.
    auto marked = websiteClones_;
    marked[std::size_t(found - websiteClones_.begin())].installationState = WebsiteCloneInstallationState::deleting;
    if (!siblings_.commitWebsiteClones(marked, siblings_.currentWorkspaces()))
        co_return unexpected(WebsiteCloneError::persistenceFailed);
    publishWebsiteClones(std::move(marked));
    windowService_->closeWindow(websiteCloneID);

    QPointer<WebsiteCloneStore> alive(this);
    auto dataStores = dataStoreService_;  // outlives the store while it works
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
