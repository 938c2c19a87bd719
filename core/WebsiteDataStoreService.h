#pragma once

#include <filesystem>
#include <set>

#include "platform/values/Expected.h"
#include "platform/values/Uuid.h"

// Website data stores of their own, one per identifier: every cookie, storage entry, login
// and cache of one website clone lives in one folder named after its identifier, which the
// browser profile of that clone is pointed at. Nothing but a canonical identifier ever
// becomes a folder name, and only such folders are listed or removed.
namespace velmar::core {

enum class WebsiteDataStoreError {
    unsupportedSystem,   // the service is disabled: no website data stores here
    deletionFailed,      // the data of a store could not be removed; what is left stays
    storageUnavailable,  // the folder of the stores could not be made or read
};

// Where one store keeps its data; the browser profile for it takes both folders.
struct WebsiteDataStore {
    Uuid identifier{};
    std::filesystem::path storageFolder{};  // persistent storage: cookies, local storage, logins
    std::filesystem::path cacheFolder{};    // inside the storage folder, so removal takes it too

    bool operator==(const WebsiteDataStore&) const = default;
};

class WebsiteDataStoreService {
public:
    // `storesFolder` holds one folder per store; it is made on first use.
    WebsiteDataStoreService(bool isEnabled, std::filesystem::path storesFolder);

    bool isEnabled() const { return isEnabled_; }
    bool isSupported() const { return isEnabled_; }
    const std::filesystem::path& storesFolder() const { return storesFolder_; }

    // The store of an identifier, its folder made (private to the user) when it is missing,
    // so that it is listed from now on. The same folder every time.
    Expected<WebsiteDataStore, WebsiteDataStoreError> dataStore(const Uuid& identifier) const;
    // The identifiers of the stores present; a missing stores folder holds none.
    Expected<std::set<Uuid>, WebsiteDataStoreError> allDataStoreIdentifiers() const;
    // Removes a listed store's folder with everything in it; a store that is not listed is
    // removed already. Links inside are removed, never followed.
    Expected<void, WebsiteDataStoreError> removeDataStore(const Uuid& identifier) const;

private:
    std::filesystem::path storageFolder(const Uuid& identifier) const { return storesFolder_ / identifier.text(); }

    bool isEnabled_;
    std::filesystem::path storesFolder_;
};

}  // namespace velmar::core
