#include "app/store/LiveWebsiteCloneDataStoreService.h"

#include <QCoroFuture>
#include <qcoro/qcorotimer.h>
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
    std::shared_ptr<const core::WebsiteDataStoreService> service, std::chrono::milliseconds retryDelay)
    : service_(std::move(service)), retryDelay_(retryDelay) {}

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
    auto service = service_;  // held while the worker runs
    auto remove = [service, websiteCloneID] {
        Expected<void, WebsiteCloneError> outcome;
        if (auto removed = service->removeDataStore(websiteCloneID); !removed)
            outcome = unexpected(translated(removed.error(), WebsiteCloneError::deletionFailed));
        return outcome;
    };
    auto removed = co_await QtConcurrent::run(remove);
    if (removed || removed.error() != WebsiteCloneError::deletionFailed) co_return removed;
    // The engine of a window that just closed may still be letting go of the files: once more.
    co_await QCoro::sleepFor(retryDelay_);
    co_return co_await QtConcurrent::run(remove);
}

}  // namespace velmar::app
