#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/UninstallMessages.h"
#include "helper/shared/PlanRegistry.h"

// The two kinds of plan the daemon keeps between an inspection and its execution, and their
// registries. A target records what the inspection saw of an entry, compared again right
// before anything is removed.
namespace velmar::helper {

// The failure of an inspection whose plan would hold more than `protocol::maximumPlanItemCount`
// items, or whose answer would not fit in one reply; no plan is kept for it.
protocol::HelperFailure planTooLargeFailure(std::size_t itemCount);

// --- Application uninstall --------------------------------------------------------------

enum class ApplicationUninstallTargetType { application, userData };

// The allowed application folder that holds the application.
struct ApplicationUninstallAllowedRootIdentity {
    std::string canonicalPath;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool requiresAuthenticatedUserOwnership = false;

    bool operator==(const ApplicationUninstallAllowedRootIdentity&) const = default;
};

// A bundle the daemon made from a desktop entry of the system. Its program belongs to the
// package system that installed it: the user removes it through that, never the daemon, which
// only sees afterwards that it is gone.
struct GeneratedApplicationOrigin {
    std::string entryPath;      // the entry's file as the system names it
    std::string packageSystem;  // "dpkg", "flatpak", "snap"; empty for an entry no package owns
    std::string packageName;

    bool operator==(const GeneratedApplicationOrigin&) const = default;
};

struct ApplicationUninstallPlanTarget {
    std::string itemID;
    protocol::ApplicationUninstallItemKind kind = protocol::ApplicationUninstallItemKind::application;
    std::string canonicalPath;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string bundleIdentifier;
    ApplicationUninstallTargetType targetType = ApplicationUninstallTargetType::userData;
    protocol::ApplicationUninstallItemSizeState sizeState = protocol::ApplicationUninstallItemSizeState::unavailable;
    bool isSystemImmutable = false;
    bool isUserImmutable = false;
    bool volumeIsReadOnly = false;
    // Only on the application's own target.
    std::optional<ApplicationUninstallAllowedRootIdentity> applicationAllowedRoot;
    std::optional<GeneratedApplicationOrigin> generatedOrigin;

    bool operator==(const ApplicationUninstallPlanTarget&) const = default;
};

struct ApplicationUninstallPlan {
    Uuid planID;
    std::uint32_t userID = 0;
    std::uint32_t groupID = 0;
    std::string homeDirectory;  // links resolved, as the inspection saw it
    protocol::ApplicationUninstallIdentity application;
    bool isApplicationRunning = false;
    std::map<std::string, ApplicationUninstallPlanTarget> targets;  // by item identifier
    Timestamp createdAt;
    Timestamp expiresAt;

    bool operator==(const ApplicationUninstallPlan&) const = default;
};

using ApplicationUninstallPlanRegistry = PlanRegistry<ApplicationUninstallPlan>;

// The daemon's one application uninstall registry, made on first use and shared by every
// connection of the process.
std::shared_ptr<ApplicationUninstallPlanRegistry> sharedApplicationUninstallPlanRegistry();

// --- Clone deletion -----------------------------------------------------------------------

struct CloneDeletionPlanTarget {
    protocol::CloneDeletionPlanItem item;  // exactly as reported
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t ownerUID = 0;
    std::uint16_t fileType = 0;  // the S_IFMT bits: a folder or a regular file

    bool operator==(const CloneDeletionPlanTarget&) const = default;
};

struct CloneDeletionPlan {
    Uuid planID;
    std::uint32_t userID = 0;
    std::uint32_t groupID = 0;
    std::string homeDirectory;  // the engine's home folder, standardized
    protocol::InspectCloneDeletionRequest request;
    protocol::CloneDeletionIdentity clone;
    bool isCloneRunning = false;
    std::vector<CloneDeletionPlanTarget> targets;  // in the order of the response's items
    Timestamp createdAt;
    Timestamp expiresAt;

    bool operator==(const CloneDeletionPlan&) const = default;
};

using CloneDeletionPlanRegistry = PlanRegistry<CloneDeletionPlan>;

// The daemon's one clone deletion registry, made on first use: a plan outlives the connection
// that made it and can be executed from any later connection of the same user.
std::shared_ptr<CloneDeletionPlanRegistry> sharedCloneDeletionPlanRegistry();

}  // namespace velmar::helper
