#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/helperclient/HelperClient.h"
#include "app/model/CloneDeletionInspection.h"
#include "app/model/CloneIconAssetRepository.h"
#include "app/model/ExistingCloneCandidate.h"
#include "app/model/Localization.h"
#include "app/model/Toast.h"
#include "app/services/AnalyticsEvent.h"
#include "app/store/ApplicationStore.h"
#include "app/store/CloneAgreementConsentStore.h"
#include "app/store/CloneContentUpgrade.h"
#include "app/store/CloneCreationDiagnostics.h"
#include "app/store/CloneCreationError.h"
#include "app/store/CloneOperationError.h"
#include "app/store/CloneSessionFolderServing.h"
#include "app/store/HelperReadiness.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/store/LaunchServices.h"
#include "app/store/StateMapping.h"
#include "app/store/StoreInventoryFollowing.h"
#include "app/store/WorkspaceStore.h"
#include "helper/protocol/CloneIdentity.h"

#include <qcoro/qcorotask.h>

namespace velmar::app {

class CloneDeletionExecution;
struct StoreServices;

// Why adopting existing clones stopped: its own error, or the caller's cancellation.
struct CloneAdoptionCancelled {
    bool operator==(const CloneAdoptionCancelled&) const = default;
};
using CloneAdoptionError = std::variant<ExistingCloneAdoptionError, CloneAdoptionCancelled>;

struct CloneAdoptionCounts {
    int adopted = 0;
    int skipped = 0;
    bool operator==(const CloneAdoptionCounts&) const = default;
};

// Whether a clone operation's progress works on `clone`: its creation (`creatingCloneID`), or
// the edit, upgrade or restoration recorded on it.
bool isCloneProgressOf(const protocol::HelperProgressUpdate& progress, const std::optional<Uuid>& creatingCloneID,
                       const CloneProfile& clone);

// What the clones need of the rest of the store: the registrations they are made from, the
// workspaces their entries sit in, the daemon's readiness, the state file, the texts, the
// toast and the highlighted clone.
class CloneStoreSiblings {
public:
    virtual ~CloneStoreSiblings() = default;
    virtual ApplicationStore& applicationStore() = 0;
    virtual WorkspaceStore& workspaceStore() = 0;
    virtual HelperReadiness& helperReadiness() = 0;
    virtual const std::vector<WebsiteCloneProfile>& websiteCloneProfiles() const = 0;
    virtual ModelLists currentLists() const = 0;
    // Writes the state made of `lists`; false (with the save-failure text set) when the file
    // was not written.
    virtual bool commit(const ModelLists& lists) = 0;
    // While the state file could not be read, nothing may be written over it.
    virtual bool isPersistentStateLoadBlocked() const = 0;
    virtual AppLanguage appLanguage() const = 0;
    virtual std::string localizedText(TextKey key, const TextArguments& arguments) const = 0;
    virtual void setToast(std::optional<Toast> toast) = 0;
    virtual const std::optional<Uuid>& highlightedCloneID() const = 0;
    virtual void setHighlightedCloneID(std::optional<Uuid> id) = 0;
    // The launch state of the entries that refer to a clone or an application.
    virtual void setEntryLaunchState(WorkspaceEntryKind kind, const Uuid& referenceID, LaunchState state) = 0;
};

// The clones: their list, launching them, creating, editing, restoring, upgrading and
// deleting them through the daemon, bringing their records in line with the daemon's
// inventory, adopting the ones it lists, their launch protection, progress and icons. Every
// change of the list is committed before it is published, and announced row by row; a
// launch, a status or a progress arriving for one clone changes that one row. Lives on the
// main thread, a child of the store.
class CloneStore final : public QObject {
    Q_OBJECT
    // The longer operations, one class each with a method per step.
    friend class CloneContentUpgradeRun;
    friend class CloneEditRun;
    friend class CloneRestorationRun;
    friend class RecordedCloneCreation;
    // The daemon's validation reaches reconciliation, launch protection, deletion and adoption through it.
    friend class StoreInventoryFollowing;
    Q_PROPERTY(bool loadingCloneSourceApplications READ isLoadingCloneSourceApplications NOTIFY
                   loadingCloneSourceApplicationsChanged)
    Q_PROPERTY(bool hasEntriesReturnedToHome READ hasEntriesReturnedToHome NOTIFY entriesReturnedToHomeChanged)

public:
    CloneStore(CloneStoreSiblings& siblings, const StoreServices& services, QObject* parent);
    ~CloneStore() override;

    const std::vector<CloneProfile>& clones() const { return clones_; }
    // The folder of custom clone icons; not created here.
    static std::filesystem::path cloneIconsDirectory();
    // What the daemon's validation does with its inventory through this store.
    HelperInventoryFollowing& inventoryFollowing() { return *inventoryFollowing_; }

    // Clones whose content can be upgraded only from the original application.
    const std::vector<Uuid>& cloneIDsRequiringOriginalApplicationForUpgrade() const { return cloneIDsRequiringOriginal_; }
    void setCloneIDsRequiringOriginalApplicationForUpgrade(std::vector<Uuid> ids) {
        cloneIDsRequiringOriginal_ = std::move(ids);
    }

    // Launching: a workspace's clone entry, a clone from the clone library, and the daemon
    // request every clone launch makes.
    QCoro::Task<bool> launchCloneEntry(WorkspaceEntry entry, AnalyticsSource source);
    QCoro::Task<bool> launchClone(Uuid cloneID, AnalyticsSource source);
    QCoro::Task<Expected<void, CloneLaunchError>> requestCloneLaunch(CloneProfile clone);
    // A clone's run state, the one both its card and its workspace entries show: its status and
    // the launch state of every entry of it, set together.
    void setCloneStatus(CloneStatus status, const Uuid& cloneID);
    void markCloneSourceUnavailable(const Uuid& cloneID);
    std::optional<AnalyticsSourceApplication> applicationAnalyticsProperties(const std::optional<Uuid>& applicationID) const;
    AnalyticsSourceApplication cloneAnalyticsProperties(const CloneProfile& clone) const;
    CloneAgreementConsentStore& cloneAgreementConsentStore() { return *consentStore_; }


    // Clones still without launch protection; the daemon is not asked to start them.
    const std::unordered_set<Uuid>& unprotectedCloneIDs() const { return unprotectedCloneIDs_; }
    void setUnprotectedCloneIDs(std::unordered_set<Uuid> ids) { unprotectedCloneIDs_ = std::move(ids); }

    // Clone management. The latest progress of the clone operation in flight (creation,
    // restoration, content upgrade, edit); none between operations.
    const std::optional<protocol::HelperProgressUpdate>& cloneProgress() const { return cloneProgress_; }
    // The clone whose creation the progress follows; none for other operations, which the
    // clone's pending record names.
    const std::optional<Uuid>& cloneProgressCreatingCloneID() const { return cloneProgressCreatingCloneID_; }
    // The row that shows the progress; none while no clone of the list is its subject.
    std::optional<int> cloneProgressRow() const { return progressRow(cloneProgress_, cloneProgressCreatingCloneID_); }
    void setCloneProgress(std::optional<protocol::HelperProgressUpdate> progress,
                          std::optional<Uuid> creatingCloneID = std::nullopt);
    // The progress handler of restoration, content upgrade and editing: callable from any
    // thread, it publishes on the main thread while the store lives and the update's
    // operation is still in flight.
    void handleCloneProgress(const protocol::HelperProgressUpdate& update);
    // Operations still awaited by the store: a reconciliation leaves their records alone.
    bool isCloneCreationInFlight(const Uuid& cloneID) const { return creatingCloneIDs_.contains(cloneID); }
    bool isCloneOperationAwaited(const Uuid& operationID) const { return awaitedOperationIDs_.contains(operationID); }

    // Inventory reconciliation: brings the clone records in line with the daemon's inventory
    // and saves; a failed save changes nothing published.
    Expected<void, StorePersistenceError> reconcileInventory(const protocol::InventoryResponse& inventory);
    QCoro::Task<> refreshCloneInventory();
    // Adoption: clones the daemon lists and the store lacks are taken in as they are. Its
    // outcome is a notice, kept as a text key for the screen to look up.
    const std::optional<std::string>& automaticCloneAdoptionNoticeKey() const { return adoptionNoticeKey_; }
    QCoro::Task<> adoptExistingClones();
    Expected<CloneAdoptionCounts, CloneAdoptionError> adoptCloneManifests(
        const std::vector<protocol::HelperCloneManifest>& manifests, const protocol::InventoryResponse& inventory,
        const CancellationToken& cancellation = {});
    // Launch protection: asks the daemon to bring the known clones whose manifests show an
    // outdated launcher or signature up to date; what stays unprotected is published with
    // a notice. Never fails.
    const std::optional<std::string>& launchProtectionNoticeMessage() const { return launchProtectionNotice_; }
    QCoro::Task<> upgradeLaunchProtection(std::vector<protocol::HelperCloneManifest> manifests,
                                          std::unordered_set<Uuid> knownCloneIDs, std::shared_ptr<HelperClient> client);
    // A clone that no longer needs the upgrade (edited, or deleted); the notice goes with the last.
    void removeUnprotectedCloneID(const Uuid& cloneID);

    // Creation. The wizard's three steps: the daemon's look at the source, the agreement,
    // and the creation itself (events, diagnostics and the pipeline with its retries).
    QCoro::Task<Expected<protocol::PreflightCloneResponse, CloneCreationError>> preflightClone(CloneDraft draft);
    Expected<void, std::variant<CloneAgreementError, Error>> acceptCloneAgreement();
    // `started` hears the id of the creating record each attempt saves (a retry saves a new
    // one), so that a screen follows and cancels its own creation and no other operation.
    using CloneCreationStarted = std::function<void(const Uuid& creatingCloneID)>;
    QCoro::Task<Expected<CloneProfile, CloneCreationError>> createClone(CloneDraft draft, AnalyticsSource source,
                                                                        CloneCreationStarted started = {});
    // One creation attempt and, on a short-identifier conflict, the next ones. Records the
    // clone as creating before the daemon is asked and ready once its answer checks out.
    QCoro::Task<Expected<CloneProfile, CloneCreationError>> performCloneCreation(
        CloneDraft draft, int remainingRetries, std::shared_ptr<CloneCreationDiagnostics> diagnostics,
        CloneCreationStarted started = {});
    // A new identity whose short identifier no clone of the store and none reserved uses.
    protocol::CloneIdentity makeCloneIdentity(const std::unordered_set<std::string>& reservedShortIDs) const;
    // The progress callback of one creation: records the stage, then publishes on the main
    // thread while the store lives and that creation is still in flight.
    static void handleCloneCreationProgress(const protocol::HelperProgressUpdate& update,
                                            const std::shared_ptr<DiagnosticProgressSnapshot>& snapshot,
                                            QPointer<CloneStore> store, Uuid cloneID);
    // Asks the daemon to stop the creations in flight (their own operations); they end
    // through their own failure handling.
    void cancelCloneCreation();
    // Stops the one creation whose creating record is `creatingCloneID`; nothing when it ended.
    void cancelCloneCreation(const Uuid& creatingCloneID);
    // Sends a daemon-validation outcome unless it repeats the last one sent.
    void trackHelperValidationEvent(const AnalyticsEvent& event);
    // Before creation: the applications offered as sources, their drafts and registration.
    const std::vector<ApplicationDescriptor>& cloneSourceApplications() const { return cloneSourceApplications_; }
    bool isLoadingCloneSourceApplications() const { return loadingCloneSources_; }
    QCoro::Task<> refreshCloneSourceApplications();
    std::optional<QImage> cloneSourceIcon(const Uuid& id) const;
    Expected<ApplicationDescriptor, CloneCreationError> addCloneSourceApplication(const Uuid& id);
    QCoro::Task<Expected<CloneDraft, CloneCreationError>> makeCloneDraft(InstalledApplicationCandidate candidate);
    std::optional<CloneDraft> makeCloneDraftForApplication(const Uuid& applicationID, const Uuid& workspaceID) const;
    // Only for a store without a state file (previews): a pause before the daemon is asked.
    void setCreationDelay(std::chrono::nanoseconds delay) { creationDelay_ = delay; }

    // Editing, restoration, content upgrade.
    // Each checks the clone, saves it `updating` with a pending record that carries the
    // request's operation identifier, asks the daemon, checks its answer against the clone and
    // saves the result. When the answer is lost or refused, the daemon's inventory tells
    // whether the work was done. After every wait the clone is found again by its id.
    QCoro::Task<CloneOperationResult<CloneProfile>> editClone(Uuid cloneID, std::string displayName,
                                                             CloneIconDraft iconDraft);
    // Quits the running clone first; the edit sheet offers it after a `cloneRunning` refusal.
    QCoro::Task<CloneOperationResult<CloneProfile>> terminateCloneForEdit(Uuid cloneID, std::string displayName,
                                                                         CloneIconDraft iconDraft);
    // Takes an edit the daemon carried out into the record; the former custom picture is
    // removed only once the saved record no longer names it.
    CloneOperationResult<void> completeCloneEdit(const Uuid& cloneID, const PendingCloneEdit& pending);
    // Puts the record back as it was before an edit that did not happen.
    void revertCloneEdit(const Uuid& cloneID, const CloneProfile& clone);
    // Rebuilds an unavailable clone from its source application under the same identity.
    QCoro::Task<CloneOperationResult<CloneProfile>> restoreClone(Uuid cloneID);
    // The text the screens show for a failed restoration or relocation; none when the
    // daemon's installation prompt speaks for it.
    std::optional<std::string> restoreFailureMessage(const CloneOperationError& error) const;
    // The icon that restoration and content upgrade send: the clone's custom picture, else its
    // source application's icon with the clone's badge when it has one.
    CloneOperationResult<Bytes> iconPNGDataForRequest(const CloneProfile& clone,
                                                      const ApplicationDescriptor& source) const;
    std::optional<CloneContentUpgrade> availableContentUpgrade(const Uuid& cloneID) const;
    QCoro::Task<CloneOperationResult<CloneProfile>> upgradeCloneContent(Uuid cloneID);
    // Lets the user choose a clone's source application again; false when nothing changed.
    CloneOperationResult<bool> relocateCloneSourceApplication(const Uuid& cloneID);
    CloneOperationResult<void> applyContentUpgradeResult(const Uuid& cloneID, const PendingCloneContentUpgrade& pending);
    CloneOperationResult<CloneProfile> requireClone(const Uuid& cloneID) const;
    // Puts a snapshot back in place of the clone; a failed save only shows the save failure.
    void revertCloneRecord(const Uuid& cloneID, const CloneProfile& snapshot);

    // Deletion and termination.
    // Why a deletion or termination did not end: the daemon's (or the client's) error, or a
    // failed save.
    using CloneDeletionError = std::variant<HelperClientError, StorePersistenceError>;
    // What deleting the clone would remove: the daemon's plan, then the clone's custom icon.
    QCoro::Task<HelperResult<CloneDeletionInspection>> inspectCloneDeletion(Uuid cloneID);
    // Deletes the inspected clone and waits for the end. `cleanKnownData` carries out the
    // plan (its data in the user's Library goes too); `preserveData` removes the clone and
    // keeps that data. Callers asking for a plan already under way wait for its outcome.
    QCoro::Task<Expected<void, CloneDeletionError>> executeCloneDeletionPlan(
        CloneDeletionInspection inspection, protocol::CloneDeletionMode mode = protocol::CloneDeletionMode::cleanKnownData);
    // Whether the clone's program has ended and its session runs on only for jobs the user
    // detached from it, which quitting the clone ends too (the alerts that offer a quit say so).
    QCoro::Task<bool> runsOnlyDetachedJobs(Uuid cloneID);
    // Quits the running clone of the inspection, then deletes it as above.
    QCoro::Task<Expected<void, CloneDeletionError>> terminateClone(
        CloneDeletionInspection inspection, protocol::CloneDeletionMode mode = protocol::CloneDeletionMode::cleanKnownData);
    // Takes up the deletions an earlier run left marked, each with the mode it recorded.
    QCoro::Task<> resumePendingCloneDeletions();
    // The plans being carried out now.
    const std::unordered_set<Uuid>& executingCloneDeletionPlanIDs() const { return executingCloneDeletionPlanIDs_; }

    // The user's files that went back to the user's home from clones' old homes, until the user
    // has been told. They come from the record a clone's start wrote (read after each launch)
    // and from the returns the store runs itself: at its start for every clone that does not
    // run, and before a clone's inspection and deletion.
    const std::vector<HomeEntryReturned>& entriesReturnedToHome() const { return entriesReturnedToHome_; }
    bool hasEntriesReturnedToHome() const { return !entriesReturnedToHome_.empty(); }
    // The user has been told: they are forgotten.
    void acknowledgeEntriesReturnedToHome();
    // At the store's start.
    QCoro::Task<> returnUserFilesFromOldCloneHomes();


    // Icons the screens show; none of them reads an application bundle except a clone's own.
    // A clone's custom picture, else its source application's icon; a registration's icon.
    std::optional<QImage> cloneIcon(const std::optional<Uuid>& id) const;
    // The clone bundle's own icon (badge included) when it has been made, else cloneIcon.
    std::optional<QImage> cloneIconForID(const std::optional<Uuid>& id) const;
    // The picture of a clone with a custom icon, as PNG bytes.
    std::optional<Bytes> cloneIconData(const CloneProfile& clone) const;


    // For the rest of the store, which has committed what it publishes here.
    void publishClones(std::vector<CloneProfile> clones);
    // Clones whose source registrations were relinked, with the clones that now need the original.
    void publishRelinkedClones(std::vector<CloneProfile> clones);
    void relocalizeCloneSourceApplications();

signals:
    void clonesChanged();
    void clonesAboutToBeInserted(int first, int last);
    void clonesInserted(int first, int last);
    void cloneAboutToBeRemoved(int row);
    void cloneRemoved(int row);
    void cloneMoved(int from, int to);
    // One clone's record or the progress shown on it.
    void cloneChanged(int row);
    void cloneProgressChanged();
    void executingCloneDeletionPlanIDsChanged();
    void cloneSourceApplicationsChanged();
    void loadingCloneSourceApplicationsChanged();
    void cloneAgreementAccepted();
    void automaticCloneAdoptionNoticeKeyChanged();
    void launchProtectionChanged();  // unprotectedCloneIDs or its notice
    void entriesReturnedToHomeChanged();

private:
    // What the operations use of the rest of the store.
    ApplicationStore& registrations() const { return siblings_.applicationStore(); }
    const std::vector<ApplicationDescriptor>& registeredApplications() const {
        return siblings_.applicationStore().availableApplications();
    }
    std::string localizedText(TextKey key, const TextArguments& arguments = {}) const {
        return siblings_.localizedText(key, arguments);
    }
    void setToast(std::optional<Toast> toast) { siblings_.setToast(std::move(toast)); }
    bool commit(const ModelLists& lists) { return siblings_.commit(lists); }
    ModelLists currentLists() const { return siblings_.currentLists(); }
    // The row of the clone a progress belongs to, when it is one of the list.
    std::optional<int> progressRow(const std::optional<protocol::HelperProgressUpdate>& progress,
                                   const std::optional<Uuid>& creatingCloneID) const;

    // The sequence every clone launch runs: checks, the daemon, the states and the events.
    QCoro::Task<bool> runCloneLaunch(Uuid cloneID, std::optional<AnalyticsSourceApplication> sourceApplication);
    void recordFirstCloneLaunch(const std::optional<AnalyticsSourceApplication>& sourceApplication);
    // What the user is told of a start that went to another clone's running instance: both
    // clones by name where the daemon's short ID names one of the list.
    std::string openedInRunningCloneText(const std::string& cloneName, const std::optional<std::string>& otherShortID) const;

    CloneStoreSiblings& siblings_;
    const StoreServices& services_;
    std::vector<CloneProfile> clones_;
    std::vector<Uuid> cloneIDsRequiringOriginal_;
    std::unordered_set<Uuid> unprotectedCloneIDs_;
    std::unique_ptr<CloneAgreementConsentStore> consentStore_;

    // Clone management.
    std::optional<protocol::HelperProgressUpdate> cloneProgress_;
    std::optional<Uuid> cloneProgressCreatingCloneID_;
    std::unordered_set<Uuid> creatingCloneIDs_;     // creations awaiting the daemon
    std::unordered_set<Uuid> awaitedOperationIDs_;  // edits, upgrades, restorations awaiting it

    // Deletion and termination.
    QCoro::Task<Expected<void, CloneDeletionError>> performCloneDeletion(CloneDeletionInspection inspection,
                                                                         protocol::CloneDeletionMode mode);
    // Runs one plan's deletion to its end and hands the outcome to everyone waiting for it.
    QCoro::Task<> runCloneDeletionExecution(std::shared_ptr<CloneDeletionExecution> execution,
                                            CloneDeletionInspection inspection, protocol::CloneDeletionMode mode);
    // The daemon could not start the deletion: the clone goes back to its state before it.
    void revertPendingCloneDeletion(const CloneProfile& prior);
    // The daemon deleted the clone: its record, its entries and the applications nothing
    // refers to any more go, saved first.
    Expected<void, StorePersistenceError> removeDeletedClone(const CloneProfile& clone);
    // The failure of an execution that did not remove every planned item; none when it did.
    std::optional<protocol::HelperFailure> incompleteCloneDeletion(
        const std::vector<protocol::CloneDeletionPlanItem>& planned,
        const std::vector<protocol::CloneDeletionItemResult>& results) const;
    CloneIconAssetRepository cloneIconAssets() const {
        return CloneIconAssetRepository{cloneIconsFolder()};
    }
    void setExecutingCloneDeletionPlan(const Uuid& planID, bool executing);
    // Before a clone's inspection and deletion: the user's files in its old home returned (unless
    // it runs) and told; a refusal while the old home still holds any (while the clone runs, the
    // daemon's own refusal, which offers to quit it); and its runtime and temporary folders, which
    // its data names, for their removal after the deletion.
    struct BeforeCloneDeletion {
        std::optional<HelperClientError> refusal;
        std::vector<std::filesystem::path> runtimeFolders;
    };
    QCoro::Task<BeforeCloneDeletion> returnUserFilesBeforeDeletion(CloneProfile clone);
    // What a launched clone's start returned, told.
    QCoro::Task<> tellEntriesReturnedAtStart(Uuid cloneID);
    void tellEntriesReturnedToHome(const std::vector<HomeEntryReturned>& entries);
    QCoro::Task<> removeRuntimeFolders(std::vector<std::filesystem::path> folders);
    std::vector<HomeEntryReturned> entriesReturnedToHome_;
    std::unordered_map<Uuid, std::shared_ptr<CloneDeletionExecution>> cloneDeletionExecutionTasks_;
    std::unordered_set<Uuid> executingCloneDeletionPlanIDs_;

    // Creation.
    Expected<ApplicationDescriptor, CloneCreationError> cloneSourceForDraft(const CloneDraft& draft) const;
    void publishCloneCreationProgress(const protocol::HelperProgressUpdate& update, const Uuid& cloneID);
    void removeCreatingRecord(const Uuid& cloneID);
    void keepCreatingRecord(const CloneProfile& record);
    void setLoadingCloneSources(bool loading);
    std::unordered_map<Uuid, CancellationToken> creationCancellations_;  // by the creating clone's id
    std::chrono::nanoseconds creationDelay_{0};
    std::vector<ApplicationDescriptor> cloneSourceApplications_;
    bool loadingCloneSources_ = false;
    std::unordered_map<Uuid, std::filesystem::path> cloneSourceApplicationURLs_;
    std::unordered_map<Uuid, QImage> cloneSourceApplicationIcons_;
    // Inventory reconciliation, adoption, launch protection.
    std::filesystem::path cloneIconsFolder() const;
    void setAdoptionNoticeKey(std::optional<std::string> key);
    void setLaunchProtectionNotice(std::optional<std::string> message);
    void publishUnprotectedCloneIDs(std::unordered_set<Uuid> ids);
    ApplicationDescriptor registerAdoptedSource(const std::string& bundleIdentifier, bool& unavailable);
    std::unique_ptr<StoreInventoryFollowing> inventoryFollowing_;
    std::optional<std::string> adoptionNoticeKey_;
    bool isAutomaticallyAdoptingClones_ = false;
    std::optional<std::string> launchProtectionNotice_;

    // Editing, restoration, content upgrade.
    // Marks an operation as awaited from its saved pending record to its end; the returned
    // guard ends it (also when the store is gone first).
    std::shared_ptr<void> awaitOperation(const Uuid& operationID);
    // The progress handler of one request: its updates are published while it runs, and its
    // last update is taken down when it ends.
    HelperProgressHandler beginOperationProgress(const Uuid& operationID);
    void endOperationProgress(const Uuid& operationID);
    bool isOperationProgressShown(const Uuid& operationID) const { return progressOperationIDs_.contains(operationID); }
    // Writes the state with these clones; publishes them only when written.
    bool commitClones(std::vector<CloneProfile> clones);
    protocol::HelperFailure storeFailure(protocol::HelperErrorCode code, TextKey key) const;
    QCoro::Task<CloneOperationResult<CloneProfile>> recoverFailedEdit(Uuid cloneID, Uuid operationID,
                                                                     CloneProfile preEdit, PendingCloneEdit pending,
                                                                     CloneOperationError error);
    QCoro::Task<CloneOperationResult<CloneProfile>> recoverFailedRestoration(Uuid cloneID, Uuid operationID,
                                                                            CloneOperationError error);
    QCoro::Task<CloneOperationResult<CloneProfile>> recoverFailedUpgrade(Uuid cloneID, CloneProfile snapshot,
                                                                        PendingCloneContentUpgrade pending,
                                                                        CloneOperationError error);
    void applyCloneOperationError(const CloneOperationError& error);
    std::unordered_set<Uuid> progressOperationIDs_;  // requests whose progress may be shown
};

}  // namespace velmar::app
