/*
 * Sets up the clone store, publishes changes of its list and finds the row a progress update
 * belongs to. Publishing turns the difference between the old and new lists into row signals, so
 * views can follow single rows. Saving is not done here: callers commit first, then publish.
 */
#include "app/store/CloneStore.h"

#include <algorithm>

#include "app/model/UserFolders.h"
#include "app/model/ApplicationRegistry.h"
#include "app/store/CloneDeletionExecution.h"
#include "app/model/RowAnnouncements.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

CloneStore::CloneStore(CloneStoreSiblings& siblings, const StoreServices& services, QObject* parent)
    : QObject(parent),
      siblings_(siblings),
      services_(services),
      consentStore_(std::make_unique<CloneAgreementConsentStore>(services.userDefaults, services.localization)),
      inventoryFollowing_(std::make_unique<StoreInventoryFollowing>(*this)) {}

CloneStore::~CloneStore() = default;

std::filesystem::path CloneStore::cloneIconsDirectory() { return velmarApplicationSupportFolder() / "CloneIcons"; }

void CloneStore::publishClones(std::vector<CloneProfile> clones) {
    // An equal list sends no signal at all, not even clonesChanged.
    if (clones_ == clones) return;
    // Rows are paired by clone id, so a record edited in place is a changed row and not a removal
    // with an insertion. clonesChanged follows once the row signals are done.
    replaceRowsOneByOne(clones_, std::move(clones), &CloneProfile::id,
                        {
                            .aboutToInsert = [this](int first, int last) { emit clonesAboutToBeInserted(first, last); },
                            .inserted = [this](int first, int last) { emit clonesInserted(first, last); },
                            .aboutToRemove = [this](int row) { emit cloneAboutToBeRemoved(row); },
                            .removed = [this](int row) { emit cloneRemoved(row); },
                            .aboutToMove = {},
                            .moved = [this](int from, int to) { emit cloneMoved(from, to); },
                            .changed = [this](int row) { emit cloneChanged(row); },
                        });
    emit clonesChanged();
}

void CloneStore::publishRelinkedClones(std::vector<CloneProfile> clones) {
    publishClones(std::move(clones));
    // Must follow the publishing, because it is worked out from clones_.
    cloneIDsRequiringOriginal_ = cloneIDsRequiringOriginalApplication(clones_, registeredApplications());
}

// Gives the zero-based index of the first matching clone, or none without a progress or a match.
std::optional<int> CloneStore::progressRow(const std::optional<protocol::HelperProgressUpdate>& progress,
                                           const std::optional<Uuid>& creatingCloneID) const {
    if (!progress) return std::nullopt;
    auto row = std::ranges::find_if(clones_, [&](const CloneProfile& clone) {
        return isCloneProgressOf(*progress, creatingCloneID, clone);
    });
    if (row == clones_.end()) return std::nullopt;
    return int(row - clones_.begin());
}

// An empty creatingCloneID equals no clone's id, so then only the pending records decide. For
// example, an update whose operation is the one in a clone's pendingRestoration belongs to that
// clone, and a clone with no pending record is passed over.
bool isCloneProgressOf(const protocol::HelperProgressUpdate& progress, const std::optional<Uuid>& creatingCloneID,
                       const CloneProfile& clone) {
    const Uuid& operation = progress.operationID;
    return creatingCloneID == clone.id ||
           (clone.pendingEdit && clone.pendingEdit->operationID == operation) ||
           (clone.pendingContentUpgrade && clone.pendingContentUpgrade->operationID == operation) ||
           (clone.pendingRestoration && clone.pendingRestoration->operationID == operation);
}

}  // namespace velmar::app
