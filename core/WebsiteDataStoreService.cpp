/*
 * Maps identifiers to folders on disk and makes, lists and removes those folders. The file system
 * is the only record: nothing is cached, so each call sees what is there at that moment. dataStore
 * makes a folder that the listing will then find, and removal asks the listing first. When the
 * service is disabled, all three return unsupportedSystem before touching the disk.
 */
#include "core/WebsiteDataStoreService.h"

#include <system_error>
#include <utility>

namespace velmar::core {
namespace fs = std::filesystem;

WebsiteDataStoreService::WebsiteDataStoreService(bool isEnabled, fs::path storesFolder)
    : isEnabled_(isEnabled), storesFolder_(std::move(storesFolder)) {}

Expected<WebsiteDataStore, WebsiteDataStoreError> WebsiteDataStoreService::dataStore(const Uuid& identifier) const {
    if (!isSupported()) return unexpected(WebsiteDataStoreError::unsupportedSystem);
    WebsiteDataStore store{identifier, storageFolder(identifier), storageFolder(identifier) / "Cache"};
    std::error_code error;
    bool madeStores = fs::create_directories(storesFolder_, error);
    // create_directories returns true only when it made the folder, so a stores folder that
    // already existed keeps the permissions it had.
    if (!error && madeStores) fs::permissions(storesFolder_, fs::perms::owner_all, error);
    if (!error && fs::create_directory(store.storageFolder, error))
        fs::permissions(store.storageFolder, fs::perms::owner_all, error);
    // symlink_status does not follow links, so a link standing at the store's path is refused even
    // if it points to a directory. This agrees with the listing, which skips links.
    if (error || !fs::is_directory(fs::symlink_status(store.storageFolder, error)))
        return unexpected(WebsiteDataStoreError::storageUnavailable);
    return store;
}

Expected<std::set<Uuid>, WebsiteDataStoreError> WebsiteDataStoreService::allDataStoreIdentifiers() const {
    if (!isSupported()) return unexpected(WebsiteDataStoreError::unsupportedSystem);
    std::set<Uuid> identifiers;
    std::error_code error;
    // Checked before iterating, because opening a missing folder would give an error, and a
    // service not yet used would report storageUnavailable instead of an empty set.
    if (fs::symlink_status(storesFolder_, error).type() == fs::file_type::not_found) return identifiers;
    fs::directory_iterator entries(storesFolder_, error);
    if (error) return unexpected(WebsiteDataStoreError::storageUnavailable);
    for (const auto& entry : entries) {
        // is_directory follows links, so the separate link test is needed to keep out a link to a
        // directory.
        if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
        auto name = entry.path().filename().string();
        // Only the name an identifier gives: a lower-case twin would never be removed.
        if (auto identifier = Uuid::parse(name); identifier && identifier->text() == name)
            identifiers.insert(*identifier);
    }
    return identifiers;
}

Expected<void, WebsiteDataStoreError> WebsiteDataStoreService::removeDataStore(const Uuid& identifier) const {
    // Only a listed store is removed: anything else in its place is left alone.
    auto identifiers = allDataStoreIdentifiers();
    // Passes the listing's error on unchanged, so a caller can get unsupportedSystem or
    // storageUnavailable here as well as deletionFailed.
    if (!identifiers) return unexpected(identifiers.error());
    if (!identifiers->contains(identifier)) return {};
    auto folder = storageFolder(identifier);
    std::error_code error;
    fs::remove_all(folder, error);
    // Another removal may have taken part of it meanwhile: what counts is that it is gone.
    std::error_code missing;
    if (error && fs::symlink_status(folder, missing).type() != fs::file_type::not_found)
        return unexpected(WebsiteDataStoreError::deletionFailed);
    return {};
}

}  // namespace velmar::core
