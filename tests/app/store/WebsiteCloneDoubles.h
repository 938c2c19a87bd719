#pragma once

#include <qcoro/qcorotimer.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/store/WebsiteCloneServices.h"

namespace velmar::app::testing {

// The data stores present, by id. Listing and removal suspend once (as the worker thread
// does); a removal runs `whileRemoving`, then fails for the ids in `failing`.
struct FakeDataStores final : WebsiteCloneDataStoreServing {
    using RemovalResult = Expected<void, WebsiteCloneError>;
    bool supported = true;
    std::set<Uuid> present;
    std::set<Uuid> failing;
    std::vector<std::string>* events = nullptr;  // "remove ID", when shared with the daemon double
    std::vector<std::string> calls;              // "list", "open ID", "remove ID"
    std::function<void()> whileRemoving;
    std::function<void()> whileListing;
    std::optional<WebsiteCloneError> openingFailure;

    bool isSupported() const override { return supported; }
    Expected<core::WebsiteDataStore, WebsiteCloneError> dataStore(const Uuid& id) override {
        calls.push_back("open " + id.text());
        if (openingFailure) return unexpected(*openingFailure);
        present.insert(id);
        return core::WebsiteDataStore{id, {}, {}};
    }
    QCoro::Task<Expected<std::set<Uuid>, WebsiteCloneError>> allDataStoreIdentifiers() override {
        calls.push_back("list");
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (whileListing) whileListing();
        co_return present;
    }
    QCoro::Task<RemovalResult> removeDataStore(Uuid id) override {
        calls.push_back("remove " + id.text());
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (events) events->push_back("remove " + id.text());
        if (whileRemoving) whileRemoving();
        if (failing.contains(id)) co_return unexpected(WebsiteCloneError::deletionFailed);
        present.erase(id);
        co_return RemovalResult{};
    }
};

// Windows that open (after one suspension, running `whileOpening`) unless `failure` is set,
// and report it as the coordinator does.
struct FakeWindows final : WebsiteCloneWindowServing {
    std::vector<Uuid> opened;
    std::vector<Uuid> closed;
    std::set<Uuid> open;
    std::optional<WebsiteCloneError> failure;
    std::function<void()> whileOpening;

    QCoro::Task<Expected<void, WebsiteCloneError>> openWindow(WebsiteCloneProfile profile,
                                                              core::WebsiteDataStore) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (whileOpening) whileOpening();
        if (failure) co_return unexpected(*failure);
        opened.push_back(profile.id);
        open.insert(profile.id);
        if (callbacks.onOpenStateChange) callbacks.onOpenStateChange(profile.id, true);
        co_return Expected<void, WebsiteCloneError>{};
    }
    void closeWindow(const Uuid& id) override {
        closed.push_back(id);
        if (open.erase(id) && callbacks.onOpenStateChange) callbacks.onOpenStateChange(id, false);
    }
    bool isWindowOpen(const Uuid& id) const override { return open.contains(id); }
};

}  // namespace velmar::app::testing
