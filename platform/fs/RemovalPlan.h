#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/SecureFileOperations.h"
#include "platform/fs/TreeRemoval.h"
#include "platform/values/Expected.h"

// Removal of one target below folders someone else may change at any moment, in three
// steps: a snapshot of the target's whole tree (the identity of every entry, taken through
// descriptors opened from "/" without following a link), a strict check of the whole
// snapshot, then removal children first, each entry checked again right before it goes. Only
// entries of the snapshot are ever removed; the tree must stay on the target's device and
// mount (a mount point inside, a bind mount of the same device included, is refused and never
// entered) and within `maximumTreeDepth`.
//
// Folders are reached through descriptors that were checked against the snapshot when they
// were opened; the chain of folders above the target is opened again from "/" and checked
// before the tree is checked, and before every folder of the tree is removed.
namespace velmar::fs {

// One entry of a snapshot.
struct RemovalNode {
    std::string name;                   // within its parent
    std::filesystem::path path;         // for messages
    EntryIdentity identity;             // not following a link
    std::vector<RemovalNode> children;  // a folder's entries, sorted by name
};

struct RemovalPlan {
    VerifiedFolderChain parentChain;  // of the target's canonical parent
    RemovalNode root;                 // the target
    std::uint64_t expectedDevice = 0;
    // Entries below the target that stay, left out of the snapshot; the folders on the way to
    // them (the target among them) are emptied of the rest and stay too.
    std::vector<std::filesystem::path> kept{};
};

// The moment after the snapshot, before it is checked.
enum class RemovalEvent { afterRemovalSnapshot };

struct RemovalHooks {
    // Seen at each event; its failure ends the removal before anything is removed.
    std::function<Status(RemovalEvent, const std::filesystem::path&)> eventHandler;
    // Every device number read passes through it.
    DeviceNumberFunction deviceNumber = unchangedDeviceNumber;
};

// Checks that `target` lies within `allowedRoot` (both canonicalized by their folders) and is
// still the entry recorded as `expectedDevice`/`expectedInode`, and snapshots its tree but for
// the entries of `kept` (paths below the target, as the target is named).
RemovalResult<RemovalPlan> planRemoval(const std::filesystem::path& target, const std::filesystem::path& allowedRoot,
                                           std::uint64_t expectedDevice, std::uint64_t expectedInode,
                                           const RemovalHooks& hooks = {},
                                           const std::vector<std::filesystem::path>& kept = {});

// Checks the whole snapshot strictly against the disk, removing nothing.
RemovalResult<void> verifyRemovalTree(const RemovalPlan& plan, const RemovalHooks& hooks = {});

// Removes the snapshot through `removeTreeAt`, children first, each entry checked against the
// snapshot right before its removal (an entry the snapshot lacks stays) and every folder's
// chain from "/" checked before the folder goes. Stops at the first failure; what was removed
// stays removed.
RemovalResult<void> removePlannedTree(const RemovalPlan& plan, const RemovalHooks& hooks = {});

// The three steps in order for one target, with the event between the snapshot and its check.
RemovalResult<void> removeVerifiedTarget(const std::filesystem::path& target,
                                             const std::filesystem::path& allowedRoot, std::uint64_t expectedDevice,
                                             std::uint64_t expectedInode, const RemovalHooks& hooks = {},
                                             const std::vector<std::filesystem::path>& kept = {});

}  // namespace velmar::fs
