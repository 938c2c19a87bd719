/*
 * Translates between the records of the state file and the lists the store works with. Loading
 * builds applications first, then clones, which look up their source among them, then website
 * clones, and last the workspaces, whose entries are resolved through indexes over the other three
 * lists. Saving writes the lists back without checking references, so an entry that points at
 * nothing is dropped at the next load and not at the save. Loading also repairs: it refuses
 * unusable icons, fills in defaults and reconnects clones to their source, and the next save makes
 * those changes permanent.
 */
#include "app/store/StateMapping.h"

#include <QByteArray>
#include <QImage>
#include <QUrl>
#include <unordered_map>

#include "app/model/ApplicationRegistry.h"
#include "app/store/WorkspaceEntryFactory.h"

namespace velmar::app {
namespace {

// First occurrence wins: a file with a repeated id still loads.
template <class Item>
std::unordered_map<Uuid, const Item*> indexByID(const std::vector<Item>& items) {
    // Holds pointers into `items`, so the vector must neither grow nor go away while the index is
    // in use.
    std::unordered_map<Uuid, const Item*> index;
    for (const auto& item : items) index.try_emplace(item.id, &item);
    return index;
}

// Gives a null pointer for an unknown id; the map's values must therefore be pointers.
template <class Map>
auto lookup(const Map& index, const Uuid& id) -> typename Map::mapped_type {
    auto found = index.find(id);
    return found == index.end() ? nullptr : found->second;
}

// Rebuilds a clone and settles which application it came from. The bundle identifier outweighs the
// recorded id: if the record says id A and `com.example.notes`, but A is now `com.example.mail`
// and B is `com.example.Notes`, the clone is attached to B, since case is ignored.
CloneProfile makeCloneProfile(const PersistedCloneRecord& record,
                              const std::unordered_map<Uuid, const PersistedApplicationRecord*>& savedApplications,
                              const std::vector<ApplicationDescriptor>& applications) {
    std::optional<std::string> knownSource = record.sourceApplicationBundleIdentifier;
    // A record without its own source identifier borrows that of the saved application with the
    // recorded id. If that is missing too, the source stays unknown and the recorded id is kept.
    if (!knownSource)
        if (const auto* saved = lookup(savedApplications, record.sourceApplicationID))
            knownSource = saved->bundleIdentifier;

    Uuid sourceID = record.sourceApplicationID;
    auto recorded = std::ranges::find(applications, record.sourceApplicationID, &ApplicationDescriptor::id);
    // With no known identifier there is nothing to contradict the recorded application, so being
    // listed is enough.
    bool keepsRecorded = recorded != applications.end() &&
                         (!knownSource || equalIgnoringCase(*knownSource, recorded->bundleIdentifier));
    if (!keepsRecorded && knownSource) {
        auto match = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
            return equalIgnoringCase(application.bundleIdentifier, *knownSource);
        });
        // Without a match the recorded id stays, although no application carries it. The clone is
        // still loaded.
        if (match != applications.end()) sourceID = match->id;
    }

    CloneProfile clone;
    clone.id = record.id;
    clone.shortID = record.shortID;
    clone.bundleIdentifier = record.bundleIdentifier;
    clone.sourceApplicationID = sourceID;
    // Stores the borrowed identifier as well, so the next save writes it into a record that lacked
    // it.
    clone.sourceApplicationBundleIdentifier = knownSource;
    clone.sourceApplicationName = record.sourceApplicationName;
    clone.version = record.version;
    clone.name = record.name;
    clone.badge = record.badge;
    clone.iconMode = record.resolvedIconMode();
    clone.customIconAssetName = record.customIconAssetName;
    clone.pendingEdit = record.pendingEdit;
    clone.pendingContentUpgrade = record.pendingContentUpgrade;
    clone.pendingRestoration = record.pendingRestoration;
    clone.installationState = record.installationState;
    clone.pendingDeletionMode = record.pendingDeletionMode;
    clone.applicationPath = record.applicationPath;
    clone.createdAt = record.createdAt;
    return clone;
}

struct ModelIndexes {
    std::unordered_map<Uuid, const ApplicationDescriptor*> applications;
    std::unordered_map<Uuid, const CloneProfile*> clones;
    std::unordered_map<Uuid, const WebsiteCloneProfile*> websiteClones;
};

// Resolves one saved entry against the loaded lists. The result is empty when the thing it refers
// to is not there; a website entry carries its own data and so does not depend on a lookup.
std::optional<WorkspaceEntry> makeWorkspaceEntry(const PersistedWorkspaceEntryRecord& record,
                                                 const ModelIndexes& index) {
    using Payload = PersistedWorkspaceEntryPayload;
    std::optional<WorkspaceEntry> entry;
    if (const auto* payload = std::get_if<Payload::Application>(&record.payload.value)) {
        if (const auto* application = lookup(index.applications, payload->applicationID))
            entry = makeApplicationEntry(*application);
    } else if (const auto* payload = std::get_if<Payload::Clone>(&record.payload.value)) {
        // The source application may be unknown here; the entry is made all the same, with a null
        // pointer in its place.
        if (const auto* clone = lookup(index.clones, payload->cloneID))
            entry = makeCloneEntry(*clone, lookup(index.applications, clone->sourceApplicationID));
    } else if (const auto* payload = std::get_if<Payload::Website>(&record.payload.value)) {
        // A refused icon costs the entry only its picture, not its place in the workspace.
        entry = makeWebsiteEntry(payload->name, payload->urlString, acceptedSavedIcon(record.websiteIconData),
                                 {record.websiteBrowserBundleIdentifier});
    } else if (const auto* payload = std::get_if<Payload::WebsiteClone>(&record.payload.value)) {
        if (const auto* websiteClone = lookup(index.websiteClones, payload->websiteCloneID))
            entry = makeWebsiteCloneEntry(*websiteClone);
    }
    if (entry) {
        // The saved id replaces whatever the factory set, so an entry keeps its identity from one
        // load to the next.
        entry->id = record.id;
        entry->note = record.note;
    }
    return entry;
}

}  // namespace

std::optional<Bytes> acceptedSavedIcon(const std::optional<Bytes>& data) {
    // The size is checked before decoding, so oversized data is not handed to the image reader.
    // Exactly 524,288 bytes still pass, one more is refused.
    if (!data || data->size() > maximumSavedIconByteCount) return std::nullopt;
    QImage image;
    // Wraps the bytes without copying them, which works because `data` outlives this local array.
    auto bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data->data()), qsizetype(data->size()));
    if (!image.loadFromData(bytes)) return std::nullopt;
    // The original bytes are returned, not a new encoding; the decoded image served only as a
    // test.
    return data;
}

std::string websiteSubtitle(const std::string& urlString) {
    // Strict parsing makes an address with a stray space invalid, and it is then shown whole. So
    // is `about:blank`, which is valid but has no host.
    QUrl url(QString::fromStdString(urlString), QUrl::StrictMode);
    QString host = url.isValid() ? url.host() : QString();
    return host.isEmpty() ? urlString : host.toStdString();
}

ModelLists modelFromState(const PersistedStateV5& state) {
    ModelLists lists;
    for (const auto& record : state.applications) lists.applications.push_back(makeApplicationDescriptor(record));

    // Indexes the saved records, not the descriptors, because `makeCloneProfile` wants the
    // identifier as it was saved.
    auto savedApplications = indexByID(state.applications);
    for (const auto& record : state.clones)
        lists.clones.push_back(makeCloneProfile(record, savedApplications, lists.applications));

    for (const auto& record : state.websiteClones) {
        WebsiteCloneProfile profile;
        profile.id = record.id;
        profile.name = record.name;
        profile.startURLString = record.startURLString;
        profile.iconData = acceptedSavedIcon(record.iconData);
        profile.createdAt = record.createdAt;
        profile.installationState = record.installationState;
        // A record without a preset becomes adaptive, and the next save writes that value out.
        profile.devicePreset = record.devicePreset.value_or(WebsiteCloneDevicePreset::adaptive);
        profile.iconCustomization = record.iconCustomization;
        lists.websiteClones.push_back(std::move(profile));
    }

    // Must come after the three lists are complete, since the indexes point into them; only the
    // workspaces grow from here on.
    ModelIndexes index{indexByID(lists.applications), indexByID(lists.clones), indexByID(lists.websiteClones)};
    for (const auto& record : state.workspaces) {
        Workspace workspace{record.id, record.name, record.accent, {}};
        // A workspace stays even when all its entries are dropped.
        for (const auto& entryRecord : record.entries)
            if (auto entry = makeWorkspaceEntry(entryRecord, index)) workspace.entries.push_back(std::move(*entry));
        lists.workspaces.push_back(std::move(workspace));
    }
    return lists;
}

// Writes the lists in their given order. Entries lacking what their kind needs, an address or a
// reference, are left out.
PersistedStateV5 stateFromModel(const ModelListsView& lists, bool didCompleteInitialDiscovery,
                                const std::optional<PendingApplicationUninstall>& pendingApplicationUninstall) {
    using Payload = PersistedWorkspaceEntryPayload;
    PersistedStateV5 state;
    state.didCompleteInitialDiscovery = didCompleteInitialDiscovery;
    state.pendingApplicationUninstall = pendingApplicationUninstall;
    state.workspaces.reserve(lists.workspaces.size());
    state.applications.reserve(lists.applications.size());
    state.clones.reserve(lists.clones.size());
    state.websiteClones.reserve(lists.websiteClones.size());
    for (const auto& workspace : lists.workspaces) {
        PersistedWorkspaceRecord record{workspace.id, workspace.name, workspace.accent, {}};
        record.entries.reserve(workspace.entries.size());
        for (const auto& entry : workspace.entries) {
            PersistedWorkspaceEntryRecord entryRecord{entry.id, {}, entry.note, std::nullopt, std::nullopt};
            if (entry.kind == WorkspaceEntryKind::website) {
                if (!entry.websiteURLString) continue;
                entryRecord.payload.value = Payload::Website{entry.title, *entry.websiteURLString};
                entryRecord.websiteIconData = entry.websiteIconData;
                entryRecord.websiteBrowserBundleIdentifier = entry.websiteBrowserSelection.applicationBundleIdentifier;
            } else {
                if (!entry.referenceID) continue;
                switch (entry.kind) {
                    case WorkspaceEntryKind::originalApplication:
                        entryRecord.payload.value = Payload::Application{*entry.referenceID};
                        break;
                    case WorkspaceEntryKind::clone: entryRecord.payload.value = Payload::Clone{*entry.referenceID}; break;
                    // Takes every kind not named above, so a new kind of entry would be saved as a
                    // website clone until it gets its own case.
                    default: entryRecord.payload.value = Payload::WebsiteClone{*entry.referenceID}; break;
                }
            }
            record.entries.push_back(std::move(entryRecord));
        }
        state.workspaces.push_back(std::move(record));
    }
    for (const auto& application : lists.applications)
        state.applications.push_back(
            {application.id, application.name, application.bundleIdentifier, application.version, application.locator});
    for (const auto& clone : lists.clones) {
        PersistedCloneRecord record;
        record.id = clone.id;
        record.shortID = clone.shortID;
        // Derived afresh from the short id, not taken from the clone: the short id `ab12` gives
        // the prefix followed by `ab12`, whatever identifier was loaded.
        record.bundleIdentifier = cloneBundleIdentifierPrefix + clone.shortID;
        record.sourceApplicationID = clone.sourceApplicationID;
        record.sourceApplicationBundleIdentifier = clone.sourceApplicationBundleIdentifier;
        record.sourceApplicationName = clone.sourceApplicationName;
        record.version = clone.version;
        record.name = clone.name;
        record.badge = clone.badge;
        record.iconMode = clone.iconMode;
        record.customIconAssetName = clone.customIconAssetName;
        record.pendingEdit = clone.pendingEdit;
        record.pendingContentUpgrade = clone.pendingContentUpgrade;
        record.pendingRestoration = clone.pendingRestoration;
        record.installationState = clone.installationState;
        record.pendingDeletionMode = clone.pendingDeletionMode;
        record.applicationPath = clone.applicationPath;
        record.createdAt = clone.createdAt;
        state.clones.push_back(std::move(record));
    }
    for (const auto& profile : lists.websiteClones)
        state.websiteClones.push_back({profile.id, profile.name, profile.startURLString, profile.iconData,
                                       profile.createdAt, profile.installationState, profile.devicePreset,
                                       profile.iconCustomization});
    return state;
}

}  // namespace velmar::app
