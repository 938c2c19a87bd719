// Creating, editing and ordering website clones, and the icon lookup of the website sheets.
#include <QPointer>
#include <algorithm>

#include "app/store/VelmarStore.h"
#include "app/store/WebsiteCloneIconResolution.h"
#include "app/store/WebsiteCloneStore.h"
#include "app/store/WorkspaceEntryFactory.h"
#include "core/WebsiteURLNormalizer.h"
#include "platform/values/Try.h"

namespace velmar::app {

// Gives the address both as a URL, for names and hosts, and as its fully encoded text, which
// profiles and entries store. A typed scheme other than http or https fails with
// `unsupportedScheme` before any normalizing; text that cannot be normalized fails with
// `invalidURL`.
Expected<WebsiteCloneStore::CheckedAddress, WebsiteCloneError> WebsiteCloneStore::checkedAddress(
    const std::string& typed) {
    // Only a scheme the user wrote is judged here: "localhost:3000" names a port, not one.
    if (auto scheme = core::WebsiteURLNormalizer::typedScheme(typed); scheme && *scheme != u"http" && *scheme != u"https")
        return unexpected(WebsiteCloneError::unsupportedScheme);
    auto url = core::WebsiteURLNormalizer::normalizedURL(typed);
    if (!url) return unexpected(WebsiteCloneError::invalidURL);
    return CheckedAddress{*url, url->toString(QUrl::FullyEncoded).toStdString()};
}

// Takes the first of these that is there: the typed name without its outer spaces, the site name
// from the address, the host, the encoded address. So "  Mail " gives "Mail", and a blank name
// field does not stop a save.
std::string WebsiteCloneStore::cloneName(const std::string& typed, const QUrl& address) {
    auto trimmed = QString::fromStdString(typed).trimmed();
    if (!trimmed.isEmpty()) return trimmed.toStdString();
    if (auto site = core::WebsiteURLNormalizer::siteName(address)) return *site;
    if (!address.host().isEmpty()) return address.host().toStdString();
    return address.toString(QUrl::FullyEncoded).toStdString();
}

// Returns the icon bytes to keep and the checked customization. Without a customization the second
// part is none and nothing here fails; with one, both parts come from `resolveWebsiteCloneIcon`,
// whose error passes on to the caller.
Expected<std::pair<std::optional<Bytes>, std::optional<WebsiteCloneIconCustomization>>, WebsiteCloneError>
WebsiteCloneStore::draftIcon(const WebsiteCloneDraft& draft) {
    using Icon = std::pair<std::optional<Bytes>, std::optional<WebsiteCloneIconCustomization>>;
    if (!draft.iconCustomization) {
        // An icon that is too large or no picture is left out, not refused.
        if (draft.iconData && isUsableWebsiteIcon(*draft.iconData)) return Icon{draft.iconData, std::nullopt};
        return Icon{std::nullopt, std::nullopt};
    }
    auto resolved = VELMAR_TRY(resolveWebsiteCloneIcon(*draft.iconCustomization));
    return Icon{std::move(resolved.iconData), std::move(resolved.customization)};
}

QCoro::Task<std::optional<WebsiteMetadata>> WebsiteCloneStore::fetchWebsiteMetadata(std::string address) {
    auto url = core::WebsiteURLNormalizer::normalizedURL(address);
    // None means that the address itself cannot be used; the empty metadata below means that the
    // address is fine but there is no service to ask.
    if (!url) co_return std::nullopt;
    auto service = services_.websiteMetadataService;  // held while the fetch runs
    if (!service) co_return WebsiteMetadata{};
    auto fetching = service->fetchMetadata(*url);
    co_return co_await std::move(fetching);
}

// Checks the input first, then makes the data store, then saves, then publishes. Refused input
// therefore leaves no data store behind, and the lists in memory change only after the save went
// through.
QCoro::Task<Expected<WebsiteCloneProfile, WebsiteCloneError>> WebsiteCloneStore::createWebsiteClone(
    WebsiteCloneDraft draft, std::optional<Uuid> workspaceID) {
    auto dataStores = services_.websiteCloneDataStoreService;
    if (!dataStores->isSupported()) co_return unexpected(WebsiteCloneError::requiresMacOS14);
    VELMAR_CO_TRY(auto address, checkedAddress(draft.startURLString));
    const auto& workspaces = siblings_.currentWorkspaces();
    if (workspaceID && std::ranges::find(workspaces, *workspaceID, &Workspace::id) == workspaces.end())
        co_return unexpected(WebsiteCloneError::persistenceFailed);
    VELMAR_CO_TRY(auto icon, draftIcon(draft));

    WebsiteCloneProfile profile;
    profile.id = Uuid::random();
    profile.name = cloneName(draft.name, address.url);
    profile.startURLString = address.text;
    profile.iconData = std::move(icon.first);
    profile.createdAt = Timestamp::now();
    profile.installationState = WebsiteCloneInstallationState::ready;
    profile.devicePreset = draft.devicePreset;
    profile.iconCustomization = std::move(icon.second);

    // Made under the new id before the profile is saved, so that a saved clone has had its data
    // store from the start. `openCloneWindow` builds on this when it takes a missing store for
    // lost data.
    if (auto made = dataStores->dataStore(profile.id); !made) co_return unexpected(made.error());

    auto candidateWorkspaces = siblings_.currentWorkspaces();
    std::optional<std::size_t> workspaceRow;
    if (workspaceID)
        if (auto workspace = WorkspaceStore::findWorkspace(candidateWorkspaces, *workspaceID);
            workspace != candidateWorkspaces.end()) {
            workspace->entries.push_back(makeWebsiteCloneEntry(profile));
            workspaceRow = std::size_t(workspace - candidateWorkspaces.begin());
        }
    auto candidateClones = websiteClones_;
    candidateClones.push_back(profile);
    if (!siblings_.commitWebsiteClones(candidateClones, candidateWorkspaces)) {
        // After a failed save no profile refers to the new id, so its data store is taken away
        // again.
        auto removing = dataStores->removeDataStore(profile.id);
        co_await std::move(removing);  // its own failure leaves only an empty store behind
        co_return unexpected(WebsiteCloneError::persistenceFailed);
    }
    publishWebsiteClones(std::move(candidateClones));
    if (workspaceRow) siblings_.workspaceStore().publishAppendedEntries(std::move(candidateWorkspaces), *workspaceRow);
    co_return profile;
}

// Changes the name, address and icon of a ready clone whose window is closed, together with its
// workspace entries. Id, creation time and device preset keep their values.
Expected<WebsiteCloneProfile, WebsiteCloneError> WebsiteCloneStore::updateWebsiteClone(const Uuid& websiteCloneID,
                                                                                       const WebsiteCloneDraft& draft) {
    auto found = std::ranges::find(websiteClones_, websiteCloneID, &WebsiteCloneProfile::id);
    if (found == websiteClones_.end() || found->installationState != WebsiteCloneInstallationState::ready)
        return unexpected(WebsiteCloneError::profileNotFound);
    if (services_.websiteCloneWindowService->isWindowOpen(websiteCloneID))
        return unexpected(WebsiteCloneError::profileRunning);
    auto address = VELMAR_TRY(checkedAddress(draft.startURLString));
    auto icon = VELMAR_TRY(draftIcon(draft));

    auto index = std::size_t(found - websiteClones_.begin());
    auto candidateClones = websiteClones_;
    auto& profile = candidateClones[index];
    profile.name = cloneName(draft.name, address.url);
    profile.startURLString = address.text;
    profile.iconData = std::move(icon.first);
    profile.iconCustomization = std::move(icon.second);
    // Copied before `candidateClones` is moved away, as it fills the entries and is the return
    // value.
    auto updated = profile;

    auto candidateWorkspaces = siblings_.currentWorkspaces();
    auto host = address.url.host(QUrl::FullyDecoded);
    // Entries hold their own title, address and icon, so each entry of this clone is rewritten, in
    // whichever workspace it stands; otherwise they would go on showing the old values.
    for (auto& workspace : candidateWorkspaces)
        for (auto& entry : workspace.entries)
            if (entry.kind == WorkspaceEntryKind::websiteClone && entry.referenceID == websiteCloneID) {
                entry.title = updated.name;
                entry.subtitle = host.isEmpty() ? address.text : host.toStdString();
                entry.websiteURLString = address.text;
                entry.websiteIconData = updated.iconData;
            }
    if (!siblings_.commitWebsiteClones(candidateClones, candidateWorkspaces))
        return unexpected(WebsiteCloneError::persistenceFailed);
    publishWebsiteClones(std::move(candidateClones));
    siblings_.workspaceStore().publishWorkspaces(std::move(candidateWorkspaces));
    siblings_.setToast(std::nullopt);
    return updated;
}

// Puts the dragged clone at the index the target had before the move. Returns false, with the list
// unchanged, for equal or unknown ids and when the save fails.
bool WebsiteCloneStore::moveWebsiteClone(const Uuid& draggedID, const Uuid& targetID) {
    if (draggedID == targetID) return false;
    auto dragged = std::ranges::find(websiteClones_, draggedID, &WebsiteCloneProfile::id);
    auto target = std::ranges::find(websiteClones_, targetID, &WebsiteCloneProfile::id);
    if (dragged == websiteClones_.end() || target == websiteClones_.end()) return false;
    auto from = dragged - websiteClones_.begin();
    auto to = target - websiteClones_.begin();
    auto candidate = websiteClones_;
    auto moving = candidate[std::size_t(from)];
    candidate.erase(candidate.begin() + from);
    // `to` was taken before the erase. In A, B, C, dragging A onto C gives from 0 and to 2: the
    // erase leaves B, C and the insert at 2 gives B, C, A. Dragging C onto A gives C, A, B. `to`
    // is at most the shortened size, so the insert stays in range.
    candidate.insert(candidate.begin() + to, std::move(moving));
    if (!siblings_.commitWebsiteClones(candidate, siblings_.currentWorkspaces())) return false;
    publishWebsiteClones(std::move(candidate));
    return true;
}

}  // namespace velmar::app
