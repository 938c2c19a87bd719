#pragma once

#include <chrono>
#include <memory>

#include "app/store/WebsiteCloneServices.h"

namespace velmar::app {

// The website data stores of this machine, their failures told as website-clone errors.
// Removal runs on a worker thread: a store's cache can be large.
class LiveWebsiteCloneDataStoreService final : public WebsiteCloneDataStoreServing {
public:
    // A failed removal is tried once more after `retryDelay`.
    explicit LiveWebsiteCloneDataStoreService(std::shared_ptr<const core::WebsiteDataStoreService> service,
                                              std::chrono::milliseconds retryDelay = std::chrono::milliseconds(500));

    bool isSupported() const override;
    Expected<core::WebsiteDataStore, WebsiteCloneError> dataStore(const Uuid& websiteCloneID) override;
    QCoro::Task<Expected<std::set<Uuid>, WebsiteCloneError>> allDataStoreIdentifiers() override;
    QCoro::Task<Expected<void, WebsiteCloneError>> removeDataStore(Uuid websiteCloneID) override;

private:
    std::shared_ptr<const core::WebsiteDataStoreService> service_;
    std::chrono::milliseconds retryDelay_;
};

}  // namespace velmar::app
