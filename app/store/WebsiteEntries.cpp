// Website entries of a workspace: added and edited by the website sheet.
#include <QString>

#include "app/store/WorkspaceStore.h"
#include "app/store/WorkspaceEntryFactory.h"
#include "core/WebsiteURLNormalizer.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

// The name and the address as the sheet gave them, checked in the order the sheet's
// messages expect: the name first, then the address.
Expected<std::pair<std::string, std::string>, WebsiteEntryError> checkedWebsite(const std::string& name,
                                                                                const std::string& address) {
    // Trimming comes before the empty test, so a name made only of blanks counts as empty and is
    // refused.
    auto trimmed = QString::fromStdString(name).trimmed().toStdString();
    if (trimmed.empty()) return unexpected(WebsiteEntryError(WebsiteValidationError::emptyName));
    auto url = core::WebsiteURLNormalizer::normalizedURL(address);
    if (!url) return unexpected(WebsiteEntryError(WebsiteValidationError::invalidURL));
    return std::pair(std::move(trimmed), url->toString(QUrl::FullyEncoded).toStdString());
}

}  // namespace

// Checks the input, builds the entry in a copy of the list, saves that copy and only then
// publishes it. On each failing path the published workspaces keep their old content and the toast
// stays as it was.
Expected<WorkspaceEntry, WebsiteEntryError> WorkspaceStore::insertWebsiteEntry(const std::string& name,
                                                                            const std::string& address,
                                                                            std::optional<Bytes> iconData,
                                                                            WebsiteBrowserSelection browser,
                                                                            const Uuid& workspaceID) {
    auto website = VELMAR_TRY(checkedWebsite(name, address));
    // Edits go to a copy because workspaces_ must keep its old rows until publishAppendedEntries
    // has compared the entry counts and announced the insertion.
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return unexpected(WebsiteEntryError(WebsiteValidationError::workspaceNotFound));
    auto& [title, url] = website;
    auto entry = makeWebsiteEntry(title, url, std::move(iconData), std::move(browser));
    target->entries.push_back(entry);
    // The row is taken while the list is still here; the move into publishAppendedEntries below
    // leaves nothing to measure the iterator against.
    auto row = std::size_t(target - workspaces.begin());
    if (!commit(workspaces))
        return unexpected(WebsiteEntryError(StorePersistenceError::saveFailed));
    publishAppendedEntries(std::move(workspaces), row);
    siblings_.clearToastMessage();
    return entry;
}

// Follows the same check, copy, save and publish order as insertWebsiteEntry, but changes an entry
// in place, so no row signals are sent and listeners hear only workspacesChanged.
Expected<WorkspaceEntry, WebsiteEntryError> WorkspaceStore::updateWebsiteEntry(const Uuid& entryID,
                                                                            const Uuid& workspaceID,
                                                                            const std::string& name,
                                                                            const std::string& address,
                                                                            std::optional<Bytes> iconData,
                                                                            WebsiteBrowserSelection browser) {
    auto website = VELMAR_TRY(checkedWebsite(name, address));
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    // The entries can be searched only when the workspace was found. Otherwise a placeholder
    // iterator is stored, and the next condition tests the workspace first so that the placeholder
    // is never compared or dereferenced.
    auto entry = target == workspaces.end() ? std::vector<WorkspaceEntry>::iterator{}
                                            : std::ranges::find(target->entries, entryID, &WorkspaceEntry::id);
    // An unknown workspace, an unknown entry and an entry of another kind all give the same error.
    // The kind test keeps a clone or application entry from being given website fields.
    if (target == workspaces.end() || entry == target->entries.end() || entry->kind != WorkspaceEntryKind::website)
        return unexpected(WebsiteEntryError(WebsiteValidationError::workspaceNotFound));
    auto& [title, url] = website;
    // The edited fields come from a new website entry; what identifies and annotates the
    // entry stays. A missing icon removes the old one.
    auto edited = makeWebsiteEntry(title, url, std::move(iconData), std::move(browser));
    // Only these five fields are taken over; the random id that makeWebsiteEntry gave `edited` is
    // discarded, so references to the entry's own id and its note stay valid.
    entry->title = std::move(edited.title);
    entry->subtitle = std::move(edited.subtitle);
    entry->websiteURLString = std::move(edited.websiteURLString);
    // makeWebsiteEntry drops an icon above the saved-icon limit, so an oversized icon also clears
    // the one the entry had.
    entry->websiteIconData = std::move(edited.websiteIconData);
    entry->websiteBrowserSelection = std::move(edited.websiteBrowserSelection);
    // Copied before the list that `entry` points into is moved away, since the caller gets this
    // value back.
    auto updated = *entry;
    if (!commit(workspaces))
        return unexpected(WebsiteEntryError(StorePersistenceError::saveFailed));
    // When the edit gave the same values as before, the lists compare equal and publishWorkspaces
    // stays silent, although the save has already run.
    publishWorkspaces(std::move(workspaces));
    siblings_.clearToastMessage();
    return updated;
}

}  // namespace velmar::app
