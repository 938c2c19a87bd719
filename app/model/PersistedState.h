#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/model/PendingApplicationUninstall.h"
#include "app/model/PersistedCloneRecords.h"
#include "app/model/PersistedWorkspaceRecords.h"
#include "app/model/RecordMembers.h"
#include "platform/values/JsonFields.h"

// The documents of the state file, told apart by their "schemaVersion": the application
// writes only the current one and reads every older one, carrying it forward in memory.
// Each schema added members: 2 the clones, 3 the website clones, 4 the uninstall in
// progress; 5 has the members of 4. Members of a later schema are ignored by an older
// shape, and the decoders do not check "schemaVersion" (the reader chose the shape by it).
namespace velmar::app {

// The members a document shape has, in the order of their names.
template <class Document, class Members>
void writeStateMembers(const Document& document, Members& members) {
    members.required("applications", document.applications);
    if constexpr (requires { document.clones; }) members.required("clones", document.clones);
    members.required("didCompleteInitialDiscovery", document.didCompleteInitialDiscovery);
    if constexpr (requires { document.pendingApplicationUninstall; })
        members.optional("pendingApplicationUninstall", document.pendingApplicationUninstall);
    members.required("schemaVersion", document.schemaVersion);
    if constexpr (requires { document.websiteClones; }) members.required("websiteClones", document.websiteClones);
    members.required("workspaces", document.workspaces);
}

// The current document.
struct PersistedStateV5 {
    static constexpr std::int64_t currentSchemaVersion = 5;

    std::int64_t schemaVersion = currentSchemaVersion;
    bool didCompleteInitialDiscovery = false;
    std::vector<PersistedWorkspaceRecord> workspaces{};  // in display order
    std::vector<PersistedApplicationRecord> applications{};
    std::vector<PersistedCloneRecord> clones{};
    std::vector<PersistedWebsiteCloneRecord> websiteClones{};
    std::optional<PendingApplicationUninstall> pendingApplicationUninstall{};

    bool operator==(const PersistedStateV5&) const = default;

    template <class Members>
    void writeMembers(Members& members) const {
        writeStateMembers(*this, members);
    }

    json::Json toJson() const;
    static PersistedStateV5 fromJson(const json::Json& value);
    // The state file's bytes: the pretty form of toJson(), written without building it.
    Expected<std::string> prettyText() const { return prettyRecordText(*this); }
};

struct PersistedStateV4 {
    std::int64_t schemaVersion = 4;
    bool didCompleteInitialDiscovery = false;
    std::vector<PersistedWorkspaceRecord> workspaces{};
    std::vector<PersistedApplicationRecord> applications{};
    std::vector<PersistedCloneRecord> clones{};
    std::vector<PersistedWebsiteCloneRecord> websiteClones{};
    std::optional<PendingApplicationUninstall> pendingApplicationUninstall{};

    bool operator==(const PersistedStateV4&) const = default;

    template <class Members>
    void writeMembers(Members& members) const {
        writeStateMembers(*this, members);
    }

    json::Json toJson() const;
    static PersistedStateV4 fromJson(const json::Json& value);

    // Schema 5 with every member as it is; clone records are not filled in again.
    PersistedStateV5 migratedToCurrent() const&;
    PersistedStateV5 migratedToCurrent() &&;
};

struct PersistedStateV3 {
    std::int64_t schemaVersion = 3;
    bool didCompleteInitialDiscovery = false;
    std::vector<PersistedWorkspaceRecord> workspaces{};
    std::vector<PersistedApplicationRecord> applications{};
    std::vector<PersistedCloneRecord> clones{};
    std::vector<PersistedWebsiteCloneRecord> websiteClones{};

    bool operator==(const PersistedStateV3&) const = default;

    template <class Members>
    void writeMembers(Members& members) const {
        writeStateMembers(*this, members);
    }

    json::Json toJson() const;
    static PersistedStateV3 fromJson(const json::Json& value);

    // Schema 4: each clone record without a source bundle identifier takes the bundle
    // identifier of the application its `sourceApplicationID` names, where one is
    // registered. Where applications repeat an identifier, the first of them counts.
    PersistedStateV4 migratedToV4() const&;
    PersistedStateV4 migratedToV4() &&;
    PersistedStateV5 migratedToCurrent() const&;
    PersistedStateV5 migratedToCurrent() &&;
};

struct PersistedStateV2 {
    std::int64_t schemaVersion = 2;
    bool didCompleteInitialDiscovery = false;
    std::vector<PersistedWorkspaceRecord> workspaces{};
    std::vector<PersistedApplicationRecord> applications{};
    std::vector<PersistedCloneRecord> clones{};

    bool operator==(const PersistedStateV2&) const = default;

    template <class Members>
    void writeMembers(Members& members) const {
        writeStateMembers(*this, members);
    }

    json::Json toJson() const;
    static PersistedStateV2 fromJson(const json::Json& value);

    PersistedStateV5 migratedToCurrent() const&;
    PersistedStateV5 migratedToCurrent() &&;
};

struct PersistedStateV1 {
    std::int64_t schemaVersion = 1;
    bool didCompleteInitialDiscovery = false;
    std::vector<PersistedWorkspaceRecord> workspaces{};
    std::vector<PersistedApplicationRecord> applications{};

    bool operator==(const PersistedStateV1&) const = default;

    template <class Members>
    void writeMembers(Members& members) const {
        writeStateMembers(*this, members);
    }

    json::Json toJson() const;
    static PersistedStateV1 fromJson(const json::Json& value);

    PersistedStateV5 migratedToCurrent() const&;
    PersistedStateV5 migratedToCurrent() &&;
};

}  // namespace velmar::app
