#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/CloneBadge.h"
#include "app/model/RawValues.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "platform/values/JsonFields.h"
#include "platform/values/Timestamp.h"
#include "platform/values/Uuid.h"

// The application's record of each clone, its states, and the records of daemon operations
// in flight on it.
namespace velmar::app {

// Run state while this application runs; never stored.
enum class CloneStatus { notRunning, launching, running };

enum class CloneInstallationState {
    creating,     // made by the daemon and recorded; the next inventory that lists it makes it ready
    ready,        // listed by the daemon's inventory
    updating,     // an edit or content upgrade is in flight; its pending record is set
    deleting,     // a deletion has started; `pendingDeletionMode` holds its mode
    unavailable,  // was ready, but the latest inventory does not list it
};

enum class CloneIconMode {
    source,  // the source application's icon
    badge,   // the source icon with the badge drawn on it
    custom,  // the picture named by `customIconAssetName`
};

// An edit of a clone's name and icon sent to the daemon and not yet settled; matched by its
// operation identifier when it is.
struct PendingCloneEdit {
    Uuid operationID{};
    std::string originalName{};
    std::string targetName{};
    CloneIconMode originalIconMode = CloneIconMode::source;
    CloneIconMode targetIconMode = CloneIconMode::source;
    std::optional<std::string> pendingCustomIconAssetName{};  // the staged picture of a new custom icon
    std::optional<CloneBadge> originalBadge{};
    std::optional<CloneBadge> targetBadge{};
    std::optional<std::string> originalCustomIconAssetName{};

    bool operator==(const PendingCloneEdit&) const = default;

    json::Json toJson() const;
    static PendingCloneEdit fromJson(const json::Json& value);
};

// The clone's content being replaced by that of a newer source version.
struct PendingCloneContentUpgrade {
    Uuid operationID{};
    std::string originalVersion{};
    std::string targetVersion{};

    bool operator==(const PendingCloneContentUpgrade&) const = default;

    json::Json toJson() const;
    static PendingCloneContentUpgrade fromJson(const json::Json& value);
};

struct PendingCloneRestoration {
    Uuid operationID{};

    bool operator==(const PendingCloneRestoration&) const = default;

    json::Json toJson() const;
    static PendingCloneRestoration fromJson(const json::Json& value);
};

struct CloneProfile {
    Uuid id{};
    std::string shortID{};           // 16 lower-case hexadecimal digits
    std::string bundleIdentifier{};  // "com.ostry.velma.clone." and the short identifier
    Uuid sourceApplicationID{};
    std::optional<std::string> sourceApplicationBundleIdentifier{};
    std::string sourceApplicationName{};  // when the clone was made; base of its automatic name
    std::string version{};                // of the source application whose content it holds
    std::string name{};
    std::optional<CloneBadge> badge{};
    CloneIconMode iconMode = CloneIconMode::source;
    std::optional<std::string> customIconAssetName{};
    std::optional<PendingCloneEdit> pendingEdit{};
    std::optional<PendingCloneContentUpgrade> pendingContentUpgrade{};
    std::optional<PendingCloneRestoration> pendingRestoration{};
    CloneStatus status = CloneStatus::notRunning;
    CloneInstallationState installationState = CloneInstallationState::creating;
    std::optional<protocol::CloneDeletionMode> pendingDeletionMode{};
    std::optional<std::string> applicationPath{};  // as the daemon last reported it
    Timestamp createdAt{};

    bool operator==(const CloneProfile&) const = default;
};

}  // namespace velmar::app

template <>
struct velmar::protocol::WireNames<velmar::app::CloneInstallationState> {
    static constexpr std::array<std::string_view, 5> names{"creating", "ready", "updating", "deleting", "unavailable"};
};

template <>
struct velmar::protocol::WireNames<velmar::app::CloneIconMode> {
    static constexpr std::array<std::string_view, 3> names{"source", "badge", "custom"};
};
