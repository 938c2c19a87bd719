#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/shared/EngineResult.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "platform/values/Uuid.h"

// The folders an edit, a content upgrade or a protection upgrade keeps beside a clone's
// "Clone.app" while it works, and how a later inventory settles those a stopped daemon left:
// the bundle the manifest describes ends up as "Clone.app", the other folder is removed.
namespace velmar::helper {

enum class WorkingFolderKind {
    editingCopy,     // "Clone.app.editing-<id>": a new bundle, never the previous one
    editBackup,      // "Clone.app.backup-<id>": the previous bundle, moved aside
    upgradeCopy,     // "Clone.upgrading-<id>.app": the new bundle, or the previous one once exchanged,
                     // as the folder itself or as "Clone.app" inside it
    protectionCopy,  // "Clone.app.protecting-<id>": likewise
};

struct WorkingFolder {
    WorkingFolderKind kind{};
    Uuid operationID{};

    bool operator==(const WorkingFolder&) const = default;
};

// The working folder a name inside a clone folder stands for; none for any other name
// (the identifier must be in lower-case canonical text).
std::optional<WorkingFolder> parseWorkingFolderName(std::string_view name);
std::string workingFolderName(const WorkingFolder& folder);

// What is known of one working folder and of "Clone.app" beside it when it is settled.
struct SettlementFacts {
    WorkingFolderKind kind{};
    // The manifest records the operation as done (its commit point is the manifest).
    bool committed = false;
    bool applicationPresent = false;
    // A bundle of this clone (identity, launcher files) that the manifest describes: its
    // version and launcher are the ones the manifest records.
    bool applicationDescribed = false;
    bool workingFolderIsClone = false;
    bool workingFolderDescribed = false;
};

enum class SettlementAction {
    leave,                 // nothing proves which bundle is the clone's: both stay
    removeWorkingFolder,   // "Clone.app" is the clone
    putWorkingFolderBack,  // the working folder becomes "Clone.app" (exchanged when one is there)
};

SettlementAction settlementFor(const SettlementFacts& facts);

// Settles every working folder in the clone folder held by `cloneFolderFd` whose operation
// is not in `isActive`; backups first, so a moved-aside bundle goes back before a copy is
// weighed. Never removes the last bundle the clone has.
EngineResult<void> settleWorkingFolders(const protocol::CloneIdentity& identity,
                                        const protocol::HelperCloneManifest& manifest, int cloneFolderFd,
                                        const std::function<bool(const Uuid&)>& isActive);

// The operations of the working folders in the clone folder whose operation is not in
// `isActive`, in the folder's order: what a failed settlement leaves incomplete.
std::vector<Uuid> unsettledOperationIDs(int cloneFolderFd, const std::function<bool(const Uuid&)>& isActive);

}  // namespace velmar::helper
