#pragma once

#include <QUrl>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// How the windows talk back to the store; the store sets them once, when it is made, each
// holding the store weakly.
struct WebsiteCloneWindowCallbacks {
    // The clones the menu behind a window's new-tab button offers.
    std::function<std::vector<WebsiteCloneProfile>()> availableWebsiteClones{};
    // Opens another clone from a window; none on success, else the message to show.
    std::function<QCoro::Task<std::optional<std::string>>(Uuid)> openExistingWebsiteClone{};
    // A clone's window opened (true) or closed (false).
    std::function<void(const Uuid&, bool)> onOpenStateChange{};
    // Asked to keep a new device preset; true when it is kept.
    std::function<bool(const Uuid&, WebsiteCloneDevicePreset)> onDevicePresetChange{};
};

// The website-clone windows: one per clone, opened over the clone's own data store.
class WebsiteCloneWindowServing {
public:
    virtual ~WebsiteCloneWindowServing() = default;
    WebsiteCloneWindowCallbacks callbacks;
    // Opens the clone's window, or brings it forward when it is open.
    virtual QCoro::Task<Expected<void, WebsiteCloneError>> openWindow(WebsiteCloneProfile profile,
                                                                      core::WebsiteDataStore dataStore) = 0;
    // Closes the clone's window when one is open.
    virtual void closeWindow(const Uuid& websiteCloneID) = 0;
    virtual bool isWindowOpen(const Uuid& websiteCloneID) const = 0;
};

// Opens no windows, so there is never one to close.
class UnavailableWebsiteCloneWindowService final : public WebsiteCloneWindowServing {
public:
    QCoro::Task<Expected<void, WebsiteCloneError>> openWindow(WebsiteCloneProfile, core::WebsiteDataStore) override {
        co_return unexpected(WebsiteCloneError::windowCreationFailed);
    }
    void closeWindow(const Uuid&) override {}
    bool isWindowOpen(const Uuid&) const override { return false; }
};

// What a website's metadata fetch finds: never a title with this service, and the icon file
// as served.
struct WebsiteMetadata {
    std::string title{};
    std::optional<Bytes> iconData{};

    bool operator==(const WebsiteMetadata&) const = default;
};

// Finds a site's icon; every failure is an absent icon.
class WebsiteMetadataFetching {
public:
    virtual ~WebsiteMetadataFetching() = default;
    virtual QCoro::Task<WebsiteMetadata> fetchMetadata(QUrl address) = 0;
};

}  // namespace velmar::app
