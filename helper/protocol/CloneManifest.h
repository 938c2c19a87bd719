#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/protocol/WireJson.h"

namespace velmar::protocol {

// Name of the manifest file at the root of a clone's folder.
inline constexpr char cloneManifestFileName[] = ".velmar-clone.json";

// The daemon's record of one clone: the manifest file and an element of the inventory.
struct HelperCloneManifest {
    Uuid cloneID{};
    std::string shortID{};
    std::string sourceBundleIdentifier{};
    std::string cloneBundleIdentifier{};
    std::string displayName{};
    std::string applicationPath{};
    Timestamp createdAt{};
    std::optional<Uuid> lastEditOperationID{};
    std::optional<std::string> payloadExecutableName{};  // absent without launch protection
    std::optional<std::int64_t> launchGatekeeperVersion{};
    std::optional<std::string> sourceVersion{};
    std::optional<Uuid> lastContentUpgradeOperationID{};
    std::optional<Uuid> lastRestorationOperationID{};
    std::optional<std::string> signingProfileIdentifier{};
    std::optional<std::int64_t> signingProfileVersion{};

    bool operator==(const HelperCloneManifest&) const = default;

    Json toJson() const;
    static HelperCloneManifest fromJson(const Json& value);
};

// More clones than anyone keeps; the list is not used, only bounded.
inline constexpr std::size_t maximumKnownCloneIDCount = 4'096;

struct InventoryRequest {
    std::vector<Uuid> knownCloneIDs{};  // required on the wire, otherwise unused

    bool operator==(const InventoryRequest&) const = default;

    Json toJson() const;
    static InventoryRequest fromJson(const Json& value);
};

struct InventoryResponse {
    std::vector<HelperCloneManifest> clones{};  // by `createdAt`, earliest first
    std::vector<Uuid> incompleteOperationIDs{};  // each once, by upper-case text

    bool operator==(const InventoryResponse&) const = default;

    Json toJson() const;
    static InventoryResponse fromJson(const Json& value);
};

}  // namespace velmar::protocol
