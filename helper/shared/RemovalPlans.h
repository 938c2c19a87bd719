#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "helper/shared/SecureFileOperations.h"
#include "platform/fs/RemovalPlan.h"

// Race-safe removal of one uninstall target as the engines report it: a snapshot of the
// target's tree, a check of the whole snapshot, then removal children first with every entry
// checked again right before it goes (platform/fs/RemovalPlan.h). Each failure becomes the
// engine's failure with its message.
namespace velmar::helper::SecureFileOperations {

// The moment after the snapshot, before it is checked.
using UninstallEvent = fs::RemovalEvent;

struct UninstallHooks {
    // Seen at each event; its failure ends the removal before anything is removed and is
    // passed on unchanged.
    std::function<Result<void>(UninstallEvent, const std::filesystem::path&)> eventHandler;
    // Every device number the removal and its chains read passes through it.
    DeviceNumberFunction deviceNumber = unchangedDeviceNumber;
};

using UninstallNode = fs::RemovalNode;
using UninstallRemovalPlan = fs::RemovalPlan;

// Checks that `target` lies within `allowedRoot` and is still the entry recorded as
// `expectedDevice`/`expectedInode`, and snapshots its tree.
Result<UninstallRemovalPlan> verifyTarget(const std::filesystem::path& target, const std::filesystem::path& allowedRoot,
                                          std::uint64_t expectedDevice, std::uint64_t expectedInode,
                                          const UninstallHooks& hooks = {});

// Checks the whole snapshot strictly, removing nothing.
Result<void> verifyRemovalTree(const UninstallRemovalPlan& plan, const UninstallHooks& hooks = {});

// Removes the snapshot, children first; what was removed before a failure stays removed.
Result<void> removeItem(const UninstallRemovalPlan& plan, const UninstallHooks& hooks = {});

// One target in the calling order: `verifyTarget`, the event, `verifyRemovalTree`, `removeItem`;
// the entries of `kept` below it stay, with the folders on the way to them.
Result<void> removeVerifiedTarget(const std::filesystem::path& target, const std::filesystem::path& allowedRoot,
                                  std::uint64_t expectedDevice, std::uint64_t expectedInode,
                                  const UninstallHooks& hooks = {}, const std::vector<std::filesystem::path>& kept = {});

// The engine's failure for a planned removal's error.
HelperFailure removalPlanFailure(const fs::RemovalError& failed);

}  // namespace velmar::helper::SecureFileOperations
