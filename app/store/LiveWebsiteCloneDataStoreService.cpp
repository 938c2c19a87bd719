#include "app/store/LiveWebsiteCloneDataStoreService.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

namespace velmar::app {
namespace {

using core::WebsiteDataStoreError;

// A disabled service means no website data stores on this system; the rest is the failure
// of the operation asked for.
WebsiteCloneError translated(WebsiteDataStoreError error, WebsiteCloneError otherwise) {
    return error == WebsiteDataStoreError::unsupportedSystem ? WebsiteCloneError::requiresMacOS14 : otherwise;
}

}  // namespace

LiveWebsiteCloneDataStoreService::LiveWebsiteCloneDataStoreService(
    std::shared_ptr<const core::WebsiteDataStoreService> service)
    : service_(std::move(service)) {}

bool LiveWebsiteCloneDataStoreService::isSupported() const { return service_->isSupported(); }

Expected<core::WebsiteDataStore, WebsiteCloneError> LiveWebsiteCloneDataStoreService::dataStore(
    const Uuid& websiteCloneID) {
    auto store = service_->dataStore(websiteCloneID);
    if (!store) return unexpected(translated(store.error(), WebsiteCloneError::dataStoreCreationFailed));
    return std::move(store).value();
}

QCoro::Task<Expected<std::set<Uuid>, WebsiteCloneError>> LiveWebsiteCloneDataStoreService::allDataStoreIdentifiers() {
    auto identifiers = service_->allDataStoreIdentifiers();
    if (!identifiers)
        co_return unexpected(translated(identifiers.error(), WebsiteCloneError::dataStoreCreationFailed));
    co_return std::move(identifiers).value();
}

QCoro::Task<Expected<void, WebsiteCloneError>> LiveWebsiteCloneDataStoreService::removeDataStore(Uuid websiteCloneID) {
    // The worker holds the service for as long as it runs.
    auto future = QtConcurrent::run([service = service_, websiteCloneID] {
        Expected<void, WebsiteCloneError> outcome;
        if (auto removed = service->removeDataStore(websiteCloneID); !removed)
            outcome = unexpected(translated(removed.error(), WebsiteCloneError::deletionFailed));
        return outcome;
    });
    co_return co_await future;
}

}  // namespace velmar::app
