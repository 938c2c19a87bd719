#pragma once

#include <set>

#include <qcoro/qcorotask.h>

#include "app/model/WebsiteClone.h"
#include "core/WebsiteDataStoreService.h"
#include "platform/values/Expected.h"
#include "platform/values/Uuid.h"

// What the store's website-clone operations need of the website data stores and of the
// website-clone windows, behind interfaces so that the store and its tests never load a
// browser engine.
namespace velmar::app {

// A website clone's own data store, named by the clone's id.
class WebsiteCloneDataStoreServing {
public:
    virtual ~WebsiteCloneDataStoreServing() = default;
    virtual bool isSupported() const = 0;
    virtual Expected<core::WebsiteDataStore, WebsiteCloneError> dataStore(const Uuid& websiteCloneID) = 0;
    virtual QCoro::Task<Expected<std::set<Uuid>, WebsiteCloneError>> allDataStoreIdentifiers() = 0;
    // A store that is not there counts as removed.
    virtual QCoro::Task<Expected<void, WebsiteCloneError>> removeDataStore(Uuid websiteCloneID) = 0;
};

// The website-clone windows, as far as removing a clone needs them.
class WebsiteCloneWindowServing {
public:
    virtual ~WebsiteCloneWindowServing() = default;
    // Closes the clone's window when one is open.
    virtual void closeWindow(const Uuid& websiteCloneID) = 0;
};

// Opens no windows, so there is never one to close.
class UnavailableWebsiteCloneWindowService final : public WebsiteCloneWindowServing {
public:
    void closeWindow(const Uuid&) override {}
};

}  // namespace velmar::app
