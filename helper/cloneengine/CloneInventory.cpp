/*
 * Lists the clones in the clones folder after settling what interrupted operations left there.
 * run() keeps a fixed order: staging, restorations, begun removals, then the listing. It reads the
 * folder's names afresh for each of the last three, because the step before may have changed them.
 * The restoration pass yields the clone folder names that both later passes skip. Identifiers of
 * unfinished operations gather in one sorted list without duplicates, returned beside the
 * manifests.
 */
#include "helper/cloneengine/CloneInventory.h"

#include <algorithm>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneFolderLeftovers.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/shared/FileUtilities.h"
#include "helper/cloneengine/RestorationRepair.h"
#include "helper/cloneengine/StagingRecovery.h"
#include "helper/cloneengine/WorkingFolderSettlement.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::CloneIdentity;
using protocol::HelperCloneManifest;
namespace sfo = SecureFileOperations;

namespace {

// Each identifier is looked up in the list as it grows, so repeats inside `more` are dropped too:
// {A} with {B, B, A} becomes A and B.
void appendDistinctSorted(std::vector<Uuid>& into, const std::vector<Uuid>& more) {
    for (const auto& id : more)
        if (std::ranges::find(into, id) == into.end()) into.push_back(id);
    sortOperationIdentifiers(into);
}

// A manifest that cannot be read and one that cannot be decoded both give nullopt, so callers
// cannot tell the two apart.
std::optional<HelperCloneManifest> readManifestIn(int folderFd) {
    auto bytes = sfo::readManagementFile(protocol::cloneManifestFileName, folderFd, sfo::managementFileMaximumSize);
    if (!bytes) return std::nullopt;
    auto manifest = protocol::decodeLimitedJSON<HelperCloneManifest>(*bytes);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

// Opens the folder only for the length of the read; a folder that cannot be opened counts as one
// without a manifest.
std::optional<HelperCloneManifest> readManifest(const std::string& folderName, int clonesFd) {
    auto folder = sfo::openChildDirectory(folderName, clonesFd);
    if (!folder) return std::nullopt;
    return readManifestIn(folder->get());
}

// The identity and source a restoration is repaired with, as one folder's manifest gives it.
std::optional<std::pair<CloneIdentity, std::string>> restorationContext(const std::string& folderName,
                                                                        const std::string& cloneFolderName,
                                                                        int clonesFd) {
    auto manifest = readManifest(folderName, clonesFd);
    if (!manifest) return std::nullopt;
    auto identity = CloneEngine::validateCloneIdentity(manifest->cloneID, manifest->shortID,
                                                       manifest->cloneBundleIdentifier);
    // `folderName` is where the manifest was read, `cloneFolderName` the clone being repaired. The
    // identity must lead back to the latter, or the repair would act on a different clone.
    if (!identity || identity->folderName() != cloneFolderName) return std::nullopt;
    return std::pair{*identity, manifest->sourceBundleIdentifier};
}

}  // namespace

EngineResult<CloneInventoryListing> CloneInventory::run() const {
    VELMAR_TRY(engine_.ensureManagementDirectory(false));
    const StagingRecovery recovery(engine_, active_);
    CloneInventoryListing listing;
    // Both steps may report the same operation; it is listed once.
    appendDistinctSorted(listing.incompleteOperationIDs, VELMAR_TRY(recovery.scanStagingTransactions()));
    appendDistinctSorted(listing.incompleteOperationIDs, VELMAR_TRY(recovery.recoverStaging()));

    auto clones = VELMAR_TRY(engine_.openManagementDirectory(engine_.clonesFolder(), false));
    // Having no clones folder is no error: the answer then holds no clones, only the identifiers
    // found in staging.
    if (!clones) return listing;
    const int clonesFd = clones->get();
    VELMAR_TRY(engine_.applyManagementOwnership(clonesFd, CloneEngine::clonesFolderMode));

    // Comes before the removals and the listing because both consult `leftOut`: a clone whose
    // restoration is running or could not be settled must be neither removed nor shown.
    auto repair = repairRestorationFolders(clonesFd, VELMAR_TRY(sfo::directoryEntryNames(clonesFd)));
    appendDistinctSorted(listing.incompleteOperationIDs, repair.operationIDs);

    // A removal cut off part-way is finished; one that fails again leaves the clone listed
    // while its manifest stands, for the user to delete again.
    for (const auto& name : VELMAR_TRY(sfo::directoryEntryNames(clonesFd)))
        if (!repair.leftOut.contains(name)) (void)engine_.finishBegunCloneRemoval(name, clonesFd);

    for (const auto& name : VELMAR_TRY(sfo::directoryEntryNames(clonesFd))) {
        if (repair.leftOut.contains(name)) continue;
        // A folder that fails the checks is skipped without an error, so one damaged clone does
        // not hide the others.
        if (auto manifest = readCloneDirectoryManifest(name, clonesFd, listing.incompleteOperationIDs))
            listing.clones.push_back(std::move(*manifest));
    }
    sortManifestsByCreation(listing.clones);
    return listing;
}

// Acts only on names that parse into a clone folder name and an operation identifier; plain clone
// folders are passed over. Clones it cannot settle go into `leftOut`, while `operationIDs`
// receives only operations that are still active.
CloneInventory::Repair CloneInventory::repairRestorationFolders(int clonesFd,
                                                                const std::vector<std::string>& names) const {
    Repair repair;
    for (const auto& name : names) {
        auto parsed = parseCloneDirectoryName(name);
        if (!parsed) continue;
        const auto& [cloneFolderName, operationID] = *parsed;
        // The operation is still at work on these folders, so nothing is touched: the clone is
        // left out and its operation reported as incomplete.
        if (active_.contains(operationID)) {
            repair.leftOut.insert(cloneFolderName);
            repair.operationIDs.push_back(operationID);
            continue;
        }
        // The manifest in the folder named after the operation is tried first, then the one in the
        // clone folder proper. If neither gives a matching identity there is nothing to repair
        // with, and both folders stay as they are.
        auto context = restorationContext(name, cloneFolderName, clonesFd);
        if (!context) context = restorationContext(cloneFolderName, cloneFolderName, clonesFd);
        if (!context) {
            repair.leftOut.insert(cloneFolderName);
            continue;
        }
        const auto& [identity, source] = *context;
        // A restoration another connection still runs holds the clone.
        auto claim = CloneOperationClaims::shared().claim(engine_.layoutFor(identity).cloneDirectory());
        // The order of the test matters: reconciling runs only once the claim is held, and the
        // claim stays in scope until this round of the loop ends.
        if (!claim || !reconcileCloneDirectory(engine_, identity, name, clonesFd, source))
            repair.leftOut.insert(cloneFolderName);
    }
    return repair;
}

// Gives a manifest only if the folder's name, the identity and the recorded application path
// agree. A clone folder copied under another name is therefore not listed, since its identity
// still leads to the first name.
std::optional<HelperCloneManifest> CloneInventory::readCloneDirectoryManifest(
    const std::string& name, int clonesFd, std::vector<Uuid>& incompleteOperationIDs) const {
    if (!isCloneFolderName(name)) return std::nullopt;
    auto folder = sfo::openChildDirectory(name, clonesFd);
    if (!folder) return std::nullopt;
    auto manifest = readManifestIn(folder->get());
    if (!manifest) return std::nullopt;
    auto identity =
        CloneEngine::validateCloneIdentity(manifest->cloneID, manifest->shortID, manifest->cloneBundleIdentifier);
    if (!identity || identity->folderName() != name) return std::nullopt;
    const auto layout = engine_.layoutFor(*identity);
    // The recorded path must be exactly where the layout places this clone; this is checked before
    // the settlement below changes anything in the folder.
    if (manifest->applicationPath != layout.cloneApplication().string()) return std::nullopt;

    // What an edit or upgrade stopped halfway left is settled first, unless an operation
    // still holds the clone; a failed settlement leaves the folders as they are, and their
    // operations stay incomplete with the clone listed, whatever its bundle's state.
    if (auto claim = CloneOperationClaims::shared().claim(layout.cloneDirectory())) {
        (void)removeManifestTemporaries(folder->get());
        // Both calls below get the same test, so they agree on which operations are still running.
        const auto isActive = [this](const Uuid& id) { return active_.contains(id); };
        if (!settleWorkingFolders(*identity, *manifest, folder->get(), isActive)) {
            appendDistinctSorted(incompleteOperationIDs, unsettledOperationIDs(folder->get(), isActive));
            return manifest;
        }
    }
    // Also reached when another operation holds the clone: settlement is skipped then, and the
    // clone is listed as long as its bundle is a folder.
    auto application = fs::statAt(folder->get(), protocol::cloneApplicationName);
    if (!application || !application->isDirectory()) return std::nullopt;
    return manifest;
}

}  // namespace velmar::helper
