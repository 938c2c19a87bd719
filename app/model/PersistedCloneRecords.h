/*
 * Holds the stored shapes of clones and website clones as plain values that compare field by
 * field. Each struct lists its members once in writeMembers, from which both the JSON value and
 * the pretty file text are produced, and fromJson rebuilds the struct from the same names. Two
 * orders matter: fromJson fills the fields by their declaration order, while the pretty writer
 * demands the order of the names.
 */
#pragma once

#include <optional>
#include <string>

#include "app/model/CloneBadge.h"
#include "app/model/CloneProfile.h"
#include "app/model/RecordMembers.h"
#include "app/model/WebsiteClone.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "platform/values/Bytes.h"
#include "platform/values/JsonFields.h"
#include "platform/values/Timestamp.h"
#include "platform/values/Uuid.h"

// The state file's records of clones and website clones: every field of the model value
// under the same name, without the run state.
namespace velmar::app {

// An aggregate that fromJson fills by position, so moving or inserting a field means changing that
// list too. A field appended last but forgotten there would still compile and load as its default.
struct PersistedCloneRecord {
    Uuid id{};
    std::string shortID{};
    std::string bundleIdentifier{};
    Uuid sourceApplicationID{};
    // Migration from schema 3 fills this from the registered application, where there is one;
    // records read as schema 4 or 5 keep it as it is, so it can still be empty.
    std::optional<std::string> sourceApplicationBundleIdentifier{};  // absent in older records
    std::string sourceApplicationName{};
    std::string version{};
    std::string name{};
    std::optional<CloneBadge> badge{};
    std::optional<CloneIconMode> iconMode{};  // absent in records older than icon modes
    std::optional<std::string> customIconAssetName{};
    std::optional<PendingCloneEdit> pendingEdit{};
    std::optional<PendingCloneContentUpgrade> pendingContentUpgrade{};
    std::optional<PendingCloneRestoration> pendingRestoration{};
    CloneInstallationState installationState = CloneInstallationState::creating;
    std::optional<protocol::CloneDeletionMode> pendingDeletionMode{};
    std::optional<std::string> applicationPath{};
    Timestamp createdAt{};

    // The icon mode of a clone loaded from this record: the stored one; else badge when the
    // record has a badge (older records drew it whenever there was one); else source.
    CloneIconMode resolvedIconMode() const;

    bool operator==(const PersistedCloneRecord&) const = default;

    // Names must ascend by byte value, capitals before small letters: PrettyMembers compares each
    // name with the one written before and fails the whole text otherwise. So iconMode precedes
    // id, because c sorts before d. An optional without a value is left out, not written as null.
    template <class Members>
    void writeMembers(Members& members) const {
        members.optional("applicationPath", applicationPath);
        members.optional("badge", badge);
        members.required("bundleIdentifier", bundleIdentifier);
        members.required("createdAt", createdAt);
        members.optional("customIconAssetName", customIconAssetName);
        members.optional("iconMode", iconMode);
        members.required("id", id);
        members.required("installationState", installationState);
        members.required("name", name);
        members.optional("pendingContentUpgrade", pendingContentUpgrade);
        members.optional("pendingDeletionMode", pendingDeletionMode);
        members.optional("pendingEdit", pendingEdit);
        members.optional("pendingRestoration", pendingRestoration);
        members.required("shortID", shortID);
        members.optional("sourceApplicationBundleIdentifier", sourceApplicationBundleIdentifier);
        members.required("sourceApplicationID", sourceApplicationID);
        members.required("sourceApplicationName", sourceApplicationName);
        members.required("version", version);
    }

    json::Json toJson() const;
    static PersistedCloneRecord fromJson(const json::Json& value);
};

struct PersistedWebsiteCloneRecord {
    Uuid id{};
    std::string name{};
    std::string startURLString{};
    // Becomes Base64 text in the pretty form. An absent icon leaves the member out, whereas one
    // present with no bytes is written as empty text.
    std::optional<Bytes> iconData{};
    Timestamp createdAt{};
    WebsiteCloneInstallationState installationState = WebsiteCloneInstallationState::ready;
    std::optional<WebsiteCloneDevicePreset> devicePreset{};  // absent in older records: adaptive
    std::optional<WebsiteCloneIconCustomization> iconCustomization{};

    bool operator==(const PersistedWebsiteCloneRecord&) const = default;

    // The same ascending order holds here: iconCustomization comes before iconData because C sorts
    // before D.
    template <class Members>
    void writeMembers(Members& members) const {
        members.required("createdAt", createdAt);
        members.optional("devicePreset", devicePreset);
        members.optional("iconCustomization", iconCustomization);
        members.optional("iconData", iconData);
        members.required("id", id);
        members.required("installationState", installationState);
        members.required("name", name);
        members.required("startURLString", startURLString);
    }

    json::Json toJson() const;
    static PersistedWebsiteCloneRecord fromJson(const json::Json& value);
};

}  // namespace velmar::app
