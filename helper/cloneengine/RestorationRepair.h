#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "helper/shared/EngineResult.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "platform/values/Uuid.h"

// A restoration sets the old clone folder aside as ".restoring-c<short id>-<operation id>",
// builds the new clone folder and carries "UserData" over. These steps finish or undo one
// that was cut off; the inventory runs them, and so will the restoration when it resumes.
namespace velmar::helper {

class CloneEngine;

inline constexpr char userDataFolderName[] = "UserData";

// ".restoring-" + clone folder name + "-" + the operation identifier in lower case.
std::string restorationDirectoryName(const protocol::CloneIdentity& identity, const Uuid& operationID);
// The clone folder name and operation identifier a restoration folder's name carries.
std::optional<std::pair<std::string, Uuid>> parseCloneDirectoryName(std::string_view name);

// Checks a clone or restoration folder holds only what a clone folder may hold, and that
// its manifest, when it has one, is this clone's from `expectedSource`.
EngineResult<std::optional<protocol::HelperCloneManifest>> validateRestoreDirectory(
    int folderFd, const protocol::CloneIdentity& identity, const std::string& applicationPath,
    const std::string& expectedSource);
// The same, and refuses a folder that still holds "UserData".
EngineResult<void> refuseUnmigratedUserData(int folderFd, const protocol::CloneIdentity& identity,
                                            const std::string& applicationPath, const std::string& expectedSource);
// Carries "UserData" from one folder to the other when the first has one and the second none.
EngineResult<void> moveUserData(int fromFd, int toFd);
// The same between two child folders of `parentFd`; the destination is not opened when the
// source has no "UserData".
EngineResult<void> moveUserData(std::string_view fromName, std::string_view toName, int parentFd);

// Rolls an interrupted restoration forward when the new clone folder is a valid clone,
// else back to the old clone folder.
EngineResult<void> reconcileCloneDirectory(const CloneEngine& engine, const protocol::CloneIdentity& identity,
                                           const std::string& restorationName, int clonesFd,
                                           const std::string& expectedSource);
// Settles every restoration folder of this clone that an earlier run left in the clones
// folder; the first that cannot be settled is the failure.
EngineResult<void> resumeInterruptedRestorations(const CloneEngine& engine, const protocol::CloneIdentity& identity,
                                                 int clonesFd, const std::string& expectedSource);

}  // namespace velmar::helper
