#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/SecureFileOperations.h"
#include "platform/values/Expected.h"

// Removal of one target below folders someone else may change at any moment, in three
// steps: a snapshot of the target's whole tree (the identity of every entry, taken through
// descriptors opened from "/" without following a link), a strict check of the whole
// snapshot, then removal children first, each entry checked again right before it goes. Only
// entries of the snapshot are ever removed; the tree must stay on the target's device and
// within `maximumTreeDepth`.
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
};

// The moment after the snapshot, before it is checked.
enum class RemovalEvent { afterRemovalSnapshot };

struct RemovalHooks {
    // Seen at each event; its failure ends the removal before anything is removed.
    std::function<Status(RemovalEvent, const std::filesystem::path&)> eventHandler;
    // Every device number read passes through it.
    DeviceNumberFunction deviceNumber = unchangedDeviceNumber;
};

// Where a planned removal failed.
enum class RemovalPlanStep {
    targetPath,           // not an absolute path below "/", or its last component is no name
    outsideRoot,          // the target's canonical parent is not within the allowed root
    resolving,            // canonicalizing the parent or the root failed (`chain`)
    openingChain,         // the parent's chain could not be opened (`chain`)
    reopeningChain,       // the parent's chain could not be opened again or changed (`chain`)
    targetChanged,        // the target is not the recorded entry, or is a link
    naming,               // an entry name is not a single component
    inspecting,           // an entry's status could not be read
    crossingDevice,       // an entry lies on another device
    nestingTooDeep,       // the tree goes deeper than `maximumTreeDepth` (ELOOP)
    openingFolder,        // a folder of the tree could not be opened
    openingItem,          // a file or link of the tree could not be opened
    changedAfterOpening,  // what was opened is not what the name showed, or not the snapshot's
    unsupportedType,      // a FIFO, socket or device in the tree
    openingListing,       // a folder could not be listed
    listing,              // a listing failed part-way
    nodeChanged,          // an entry differs from the snapshot
    typeChanged,          // an entry's type became one that cannot be removed
    reopening,            // an entry could not be opened again for its check
    removing,             // the entry could not be removed
    event,                // the event handler failed (its own error)
};

struct RemovalPlanError {
    RemovalPlanStep step = RemovalPlanStep::removing;
    std::filesystem::path path;       // the entry, the target or the walked path
    Error error;                      // with the errno where a call failed
    std::optional<ChainError> chain;  // for the chain steps
};

template <class T>
using RemovalPlanResult = Expected<T, RemovalPlanError>;

// Checks that `target` lies within `allowedRoot` (both canonicalized by their folders) and is
// still the entry recorded as `expectedDevice`/`expectedInode`, and snapshots its tree.
RemovalPlanResult<RemovalPlan> planRemoval(const std::filesystem::path& target, const std::filesystem::path& allowedRoot,
                                           std::uint64_t expectedDevice, std::uint64_t expectedInode,
                                           const RemovalHooks& hooks = {});

// Checks the whole snapshot strictly against the disk, removing nothing.
RemovalPlanResult<void> verifyRemovalTree(const RemovalPlan& plan, const RemovalHooks& hooks = {});

// Removes the snapshot, children first, each entry checked again right before its removal.
// Stops at the first failure; what was removed stays removed.
RemovalPlanResult<void> removePlannedTree(const RemovalPlan& plan, const RemovalHooks& hooks = {});

// The three steps in order for one target, with the event between the snapshot and its check.
RemovalPlanResult<void> removeVerifiedTarget(const std::filesystem::path& target,
                                             const std::filesystem::path& allowedRoot, std::uint64_t expectedDevice,
                                             std::uint64_t expectedInode, const RemovalHooks& hooks = {});

}  // namespace velmar::fs
