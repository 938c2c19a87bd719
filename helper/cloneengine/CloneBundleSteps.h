#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helper/shared/CloneOperationClaims.h"
#include "helper/shared/EngineResult.h"
#include "helper/cloneengine/StagedToolRuns.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/ClonePathLayout.h"
#include "platform/fs/FolderWalk.h"

// Steps shared by the operations that rebuild an existing clone's bundle beside it (editing,
// content upgrade, protection upgrade) and, in part, by creation.
namespace velmar::helper {

class CloneEngine;
struct BundleItem;

// "UID:GID:G1,G2,...": the ids the engine's user reads files with.
std::string callerCredentials(const CloneEngine& engine);

// Copies a bundle with "/usr/bin/ditto" (resource forks, attributes and lists kept, no
// quarantine). For a caller other than root the copy takes only what the caller could read.
// With a cancellation check the copy stops once it says yes and fails as cancelled; a
// non-zero exit is the internal failure with `failureMessage`.
StepResult<void> copyBundle(const CloneEngine& engine, const std::filesystem::path& source,
                            const std::filesystem::path& destination, const CancellationCheck* isCancelled,
                            std::string_view failureMessage);

// Registers the application again in the owner's session ("lsregister -f" run through
// "launchctl asuser"), whatever the engine's registration setting says.
EngineResult<void> refreshCloneRegistration(const CloneEngine& engine, const std::filesystem::path& application);
// Makes the owner's session forget the application ("lsregister -u"), once it is removed.
EngineResult<void> forgetCloneRegistration(const CloneEngine& engine, const std::filesystem::path& application);

// A restore that failed after the operation's own failure: both are told.
protocol::HelperFailure rollbackFailure(std::string_view message, const protocol::HelperFailure& cause,
                                        const protocol::HelperFailure& rollbackError);

// The value in the codec's form, its size errors as failures.
template <class T>
EngineResult<Bytes> encodedFile(const T& value) {
    auto encoded = protocol::encodeLimitedJSON(value);
    if (encoded) return std::move(*encoded);
    if (const auto* tooLarge = std::get_if<protocol::HelperProtocolError>(&encoded.error()))
        return unexpected(unexpectedFailure(*tooLarge));
    return unexpected(unexpectedFailure(std::get<Error>(encoded.error())));
}

// Writes a management file atomically into an open folder, whatever became of the folders
// above it; with an owner, the file is that owner's from the moment it has its name.
EngineResult<void> writeManagementFile(int folderFd, const char* name, const Bytes& contents,
                                       std::optional<fs::FileOwner> owner = std::nullopt,
                                       fs::WriteDurability durability = fs::WriteDurability::flushed);

// The clone's claim, or the refusal of a clone another operation holds.
EngineResult<CloneOperationClaims::Claim> claimClone(const protocol::ClonePathLayout& layout,
                                                     const protocol::CloneIdentity& identity);
// Whether a failure is that refusal.
bool isCloneBusy(const protocol::HelperFailure& failure);

// Device and inode of an open folder.
EngineResult<fs::FileIdentity> openedIdentity(int folderFd);

// The structure checks a source gets before it is copied: no entry it may not hold, no
// privileged helper, a main executable. One walk serves them, adds up the bytes the bundle
// takes (returned, for the check of free space) and hands every entry, once checked, to
// `alsoVisit`, from several threads at once.
EngineResult<std::int64_t> checkSourceStructure(
    const CloneEngine& engine, const std::filesystem::path& bundle,
    const std::function<EngineResult<void>(const BundleItem&)>& alsoVisit = {});

// The owner a clone's manifest is written for: the engine's user, when it has one.
std::optional<fs::FileOwner> cloneManifestOwner(const CloneEngine& engine);
// Encodes and writes a clone's manifest into its open clone folder.
EngineResult<void> writeCloneManifest(const CloneEngine& engine, int cloneFolderFd,
                                      const protocol::HelperCloneManifest& manifest);

}  // namespace velmar::helper
