#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/model/CloneDeletionInspection.h"
#include "app/model/CloneIconAssetRepository.h"
#include "app/model/ExistingCloneCandidate.h"
#include "app/model/Localization.h"
#include "app/model/WorkspaceRepository.h"
#include "app/services/AnalyticsMilestoneStore.h"
#include "app/services/ReviewCampaign.h"
#include "app/store/ApplicationAccessService.h"
#include "app/store/ApplicationRunningMonitoring.h"
#include "app/store/CloneAgreementConsentStore.h"
#include "app/store/CloneContentUpgrade.h"
#include "app/store/CloneOperationError.h"
#include "app/store/CloneCreationDiagnostics.h"
#include "app/helperclient/HelperClient.h"
#include "helper/protocol/CloneIdentity.h"
#include "app/store/HelperReadiness.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/store/LaunchServices.h"
#include "app/store/StateMapping.h"
#include "app/store/StoreInventoryFollowing.h"
#include "app/store/StoreServices.h"
#include "app/uninstall/ApplicationUninstallStore.h"
#include "app/uninstall/UserSelectedApplicationUninstall.h"
#include "app/store/WebsiteCloneServices.h"
#include "app/store/WebsiteCloneStore.h"
#include "app/store/WorkspaceStore.h"

namespace velmar::app {

class CloneDeletionExecution;

// What the store is built on; every service may be absent except the texts.
struct StoreServices {
    std::shared_ptr<WorkspaceRepository> repository{};
    std::shared_ptr<CommonApplicationDiscovering> discoveryService{};
    std::shared_ptr<const Localization> localization{};
    std::shared_ptr<ApplicationResolving> applicationResolver{};
    std::shared_ptr<ApplicationAccessServing> applicationAccessService{};
    std::shared_ptr<EntryLaunchServing> entryLaunchService{};
    std::shared_ptr<ApplicationLocalizedDisplayNameResolving> displayNameResolver{};
    std::shared_ptr<AppCloneAvailabilityProviding> appCloneAvailabilityProvider{};  // none: always available
    // Installed applications offered for cloning and uninstalling, and the ones the user names.
    std::shared_ptr<InstalledApplicationCatalogServing> installedApplicationCatalog{};
    std::shared_ptr<UserSelectedApplicationUninstallServing> userSelectedApplicationUninstall{};
    std::shared_ptr<ApplicationUninstallPlanning> applicationUninstallPlanning{};  // none: nothing is inspected
    // Which applications run now; started by the launch state's owner once its handler is set.
    std::shared_ptr<ApplicationRunningMonitoring> applicationRunningMonitor{};
    bool websiteClonesSupported = false;
    // Website clones' own data stores (none: a disabled service, so none are supported) and
    // their windows (none: no windows to close).
    std::shared_ptr<WebsiteCloneDataStoreServing> websiteCloneDataStoreService{};
    std::shared_ptr<WebsiteCloneWindowServing> websiteCloneWindowService{};
    // The daemon: its requests (absent without a client, see makeDefaultHelperClient), its
    // installer and the oldest build the application accepts.
    HelperRequests helperRequests{};
    std::shared_ptr<HelperPackageInstalling> helperPackageInstaller{};
    std::optional<std::int64_t> requiredHelperBuild{};
    HelperRetryPolicy helperRetryPolicy{};
    // Launching: a daemon request for clones (absent without a client), the browsers, the
    // website-clone windows, and what hears of launches.
    HelperCloneLaunchRequest cloneLaunchRequest{};
    // Clone management's typed daemon requests; none: clone operations are refused.
    std::shared_ptr<HelperClient> helperClient{};
    std::shared_ptr<WebsiteBrowserServing> websiteBrowserService{};
    std::shared_ptr<WebsiteCloneLaunching> websiteCloneLauncher{};
    std::shared_ptr<AnalyticsClient> analyticsClient{};                  // none: sends nothing
    std::shared_ptr<AnalyticsMilestoneStore> analyticsMilestoneStore{};  // none: no milestone is recorded
    std::shared_ptr<ReviewCampaignServing> reviewCampaignService{};      // none: never asks
    DistributionChannel distributionChannel = DistributionChannel::appStore;
    // Where the clone agreement's acceptance is kept; none: in memory for the store's life.
    std::shared_ptr<QSettings> userDefaults{};
    // Where the custom clone pictures are kept; empty: cloneIconsDirectory().
    std::filesystem::path cloneIconsFolder{};
};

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

// The application's one central model object: it loads the state file before the first
// window, publishes the workspaces, applications, clones and website clones, and commits
// every change by writing the whole file first and publishing only after the write
// succeeded. Lives on the main thread.
class VelmarStore final : public QObject,
                          private WorkspaceStoreSiblings,
                          private WebsiteCloneStoreSiblings,
                          private ApplicationUninstallStoreSiblings {
    Q_OBJECT
    // The store's longer operations, one class each with a method per step.
    friend class CloneEditRun;
    friend class CloneRestorationRun;
    friend class RecordedCloneCreation;
    Q_PROPERTY(QString persistenceErrorMessage READ persistenceErrorMessageText NOTIFY persistenceErrorMessageChanged)
    Q_PROPERTY(QString toastMessage READ toastMessageText NOTIFY toastMessageChanged)
    Q_PROPERTY(bool persistentStateLoadBlocked READ isPersistentStateLoadBlocked NOTIFY persistentStateLoadBlockedChanged)
    Q_PROPERTY(int appLanguage READ appLanguageValue NOTIFY appLanguageChanged)
    Q_PROPERTY(bool canCloneApps READ canCloneApps NOTIFY canCloneAppsChanged)
    Q_PROPERTY(int selectedCloneLibraryCategory READ cloneLibraryCategoryValue NOTIFY selectedCloneLibraryCategoryChanged)
    Q_PROPERTY(int selectedSection READ selectedSectionValue NOTIFY selectedSectionChanged)
    Q_PROPERTY(int appearanceMode READ appearanceModeValue NOTIFY appearanceModeChanged)
    Q_PROPERTY(QString highlightedCloneID READ highlightedCloneIDText NOTIFY highlightedCloneIDChanged)
    Q_PROPERTY(bool loadingCloneSourceApplications READ isLoadingCloneSourceApplications NOTIFY
                   loadingCloneSourceApplicationsChanged)

public:
    explicit VelmarStore(StoreServices services, QObject* parent = nullptr);

    // What the application object hands to the maker of its store: the open dialog (a
    // window, which only the caller may make) and the analytics it made for the process.
    struct DefaultParts {
        ApplicationAccessService::BundleChoosing openDialog{};
        std::shared_ptr<AnalyticsClient> analyticsClient{};                  // none: sends nothing
        std::shared_ptr<AnalyticsMilestoneStore> analyticsMilestoneStore{};  // none: no milestone is recorded
        DistributionChannel distributionChannel = DistributionChannel::appStore;
    };

    // Published state.
    WorkspaceStore& workspaces() { return *workspaces_; }
    const WorkspaceStore& workspaces() const { return *workspaces_; }
    const std::vector<ApplicationDescriptor>& availableApplications() const { return applications_; }
    const std::vector<CloneProfile>& clones() const { return clones_; }
    WebsiteCloneStore& websiteClones() { return *websiteClones_; }
    const WebsiteCloneStore& websiteClones() const { return *websiteClones_; }
    const std::optional<std::string>& persistenceErrorMessage() const { return persistenceErrorMessage_; }
    const std::optional<std::string>& toastMessage() const { return toastMessage_; }
    bool isPersistentStateLoadBlocked() const { return loadBlocked_; }
    AppLanguage appLanguage() const { return appLanguage_; }
    const std::vector<Uuid>& cloneIDsRequiringOriginalApplicationForUpgrade() const { return cloneIDsRequiringOriginal_; }
    const std::unordered_set<Uuid>& unavailableApplicationIDs() const { return unavailableApplicationIDs_; }
    const std::unordered_map<Uuid, std::filesystem::path>& resolvedApplicationURLs() const { return resolvedURLs_; }
    bool didCompleteInitialDiscovery() const { return didCompleteInitialDiscovery_; }
    bool canCloneApps() const { return canCloneApps_; }
    CloneLibraryCategory selectedCloneLibraryCategory() const { return cloneLibraryCategory_; }
    void setSelectedCloneLibraryCategory(CloneLibraryCategory category);
    bool hasApplicationCloneContent() const { return canCloneApps_ || !clones_.empty(); }
    // Opens the website tab when there is nothing to show on the application tab, and leaves
    // a website tab that cannot be shown.
    void updateCloneLibraryCategory();
    // Every time the application becomes active.
    QCoro::Task<> refreshAfterActivation();
    // The folder of custom clone icons; not created here.
    static std::filesystem::path cloneIconsDirectory();
    const StoreServices& services() const { return services_; }
    HelperReadiness& helper() { return *helper_; }
    const HelperReadiness& helper() const { return *helper_; }
    ApplicationUninstallStore& uninstall() { return *uninstall_; }
    const ApplicationUninstallStore& uninstall() const { return *uninstall_; }

    // Navigation, set by the screens; none of it is saved.
    SidebarSection selectedSection() const { return selectedSection_; }
    void setSelectedSection(SidebarSection section);
    AppearanceMode appearanceMode() const { return appearanceMode_; }
    void setAppearanceMode(AppearanceMode mode);
    const std::optional<Uuid>& highlightedCloneID() const { return highlightedCloneID_; }
    void setHighlightedCloneID(std::optional<Uuid> id);

    void setToastMessage(std::optional<std::string> message);
    void setAppLanguage(AppLanguage language);

    // Texts: the key in the interface language, "{appName}" filled in, then the arguments.
    std::string localizedText(TextKey key, const TextArguments& arguments = {}) const;
    // The application's own name in the interface language.
    std::string applicationDisplayName() const;

    // Loading (also the retry of the persistence banner).
    void loadPersistentState();
    // The reset of the persistence banner: sets the unreadable file aside, then loads again.
    void resetPersistentState();
    // The dismissal of a save failure; a load failure is answered only by retry or reset.
    void dismissPersistenceError();
    bool isBusy() const;

    // Application entries. Import answers (added, skipped).
    std::pair<int, int> importApplications(const std::vector<PersistedApplicationRecord>& records,
                                           const Uuid& workspaceID);
    // False when nothing was relinked; an error when the chosen application is refused.
    Expected<bool> relocateApplication(const Uuid& entryID);
    void revealEntryApplicationInFinder(const Uuid& entryID);

    // Registered applications: their locations on disk and the marks of the missing ones.
    std::optional<ApplicationResolution> resolveApplication(const ApplicationDescriptor& application);
    // A registration resolved for use (clone creation, restoration, upgrade, editing,
    // reveal): the access service's error is passed on and marks nothing; a refreshed
    // bookmark is saved, and a failed save still answers the resolution.
    Expected<ApplicationResolution> resolveSourceApplication(const Uuid& applicationID);
    // Finds the clones' source applications again (one clone's, or every clone's) and takes
    // in what changed on disk: a renewed bookmark, a new name or version. True when a
    // registration changed and the change was saved.
    bool refreshApplicationResolutions(const std::optional<Uuid>& cloneID = std::nullopt);

    // Launching. Entries and workspaces: an application through the entry launch service, a
    // clone through the daemon, a website in its browser, a website clone in its window.
    // Workspace launches exclude each other and start their entries one after another.
    QCoro::Task<bool> launchEntry(Uuid entryID, AnalyticsSource source);
    QCoro::Task<WorkspaceLaunchResult> launchWorkspace(Uuid workspaceID, AnalyticsSource source);
    void setApplicationLaunchState(LaunchState state, const Uuid& applicationID);
    // What runs now, as lower-cased bundle identifiers, for every application and clone.
    void applyRunningApplications(const std::set<std::string>& runningBundleIdentifiers);
    // The chosen browser was missing: the entry opens in the default browser from now on.
    void applyWebsiteBrowserFallback(const Uuid& entryID);
    // Clones: from the clone library, and the daemon request every clone launch makes.
    QCoro::Task<bool> launchClone(Uuid cloneID, AnalyticsSource source);
    QCoro::Task<Expected<void, CloneLaunchError>> requestCloneLaunch(CloneProfile clone);
    void setCloneLaunchState(LaunchState state, const Uuid& cloneID);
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
    QCoro::Task<Expected<CloneProfile, CloneCreationError>> createClone(CloneDraft draft, AnalyticsSource source);
    // One creation attempt and, on a short-identifier conflict, the next ones. Records the
    // clone as creating before the daemon is asked and ready once its answer checks out.
    QCoro::Task<Expected<CloneProfile, CloneCreationError>> performCloneCreation(
        CloneDraft draft, int remainingRetries, std::shared_ptr<CloneCreationDiagnostics> diagnostics);
    // A new identity whose short identifier no clone of the store and none reserved uses.
    protocol::CloneIdentity makeCloneIdentity(const std::unordered_set<std::string>& reservedShortIDs) const;
    // The progress callback of one creation: records the stage, then publishes on the main
    // thread while the store lives and that creation is still in flight.
    static void handleCloneCreationProgress(const protocol::HelperProgressUpdate& update,
                                            const std::shared_ptr<DiagnosticProgressSnapshot>& snapshot,
                                            QPointer<VelmarStore> store, Uuid cloneID);
    // Asks the daemon to stop the creations in flight (their own operations); they end
    // through their own failure handling.
    void cancelCloneCreation();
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
    // Quits the running clone of the inspection, then deletes it as above.
    QCoro::Task<Expected<void, CloneDeletionError>> terminateClone(
        CloneDeletionInspection inspection, protocol::CloneDeletionMode mode = protocol::CloneDeletionMode::cleanKnownData);
    // Takes up the deletions an earlier run left marked, each with the mode it recorded.
    QCoro::Task<> resumePendingCloneDeletions();
    // The plans being carried out now.
    const std::unordered_set<Uuid>& executingCloneDeletionPlanIDs() const { return executingCloneDeletionPlanIDs_; }

    // Icons the screens show; none of them reads an application bundle except a clone's own.
    // The icon of each registration last found, by registration id.
    const std::unordered_map<Uuid, QImage>& applicationIcons() const { return applicationIcons_; }
    // A clone's custom picture, else its source application's icon; a registration's icon.
    std::optional<QImage> cloneIcon(const std::optional<Uuid>& id) const;
    // The clone bundle's own icon (badge included) when it has been made, else cloneIcon.
    std::optional<QImage> cloneIconForID(const std::optional<Uuid>& id) const;
    // The picture of a clone with a custom icon, as PNG bytes.
    std::optional<Bytes> cloneIconData(const CloneProfile& clone) const;

signals:
    void availableApplicationsChanged();
    void clonesChanged();
    void persistenceErrorMessageChanged();
    void toastMessageChanged();
    void persistentStateLoadBlockedChanged();
    void appLanguageChanged();
    void canCloneAppsChanged();
    void selectedCloneLibraryCategoryChanged();
    void selectedSectionChanged();
    void appearanceModeChanged();
    void highlightedCloneIDChanged();
    void cloneProgressChanged();
    // Where registrations were found, their icons or the marks of the missing ones changed.
    void applicationResolutionsChanged();
    void executingCloneDeletionPlanIDsChanged();
    void cloneSourceApplicationsChanged();
    void loadingCloneSourceApplicationsChanged();
    void cloneAgreementAccepted();
    void automaticCloneAdoptionNoticeKeyChanged();
    void launchProtectionChanged();  // unprotectedCloneIDs or its notice

private:
    QString persistenceErrorMessageText() const;
    QString toastMessageText() const;
    int appLanguageValue() const { return static_cast<int>(appLanguage_); }
    int cloneLibraryCategoryValue() const { return static_cast<int>(cloneLibraryCategory_); }
    int selectedSectionValue() const { return static_cast<int>(selectedSection_); }
    int appearanceModeValue() const { return static_cast<int>(appearanceMode_); }
    QString highlightedCloneIDText() const;
    // The work started once the store is built, in order: unfinished website-clone removals,
    // an interrupted application uninstall, the daemon's first validation.
    QCoro::Task<> runStartupRefresh();
    void appLanguageDidChange(AppLanguage previous);
    std::optional<std::filesystem::path> applicationURLForLocalization(const ApplicationDescriptor& application);
    void relocalizeApplicationNames();
    void observeApplicationActivation();
    void updateCanCloneApps();

    // What the workspaces see of the rest.
    const std::vector<ApplicationDescriptor>& registeredApplications() const override;
    const std::vector<CloneProfile>& cloneProfiles() const override;
    const std::vector<WebsiteCloneProfile>& websiteCloneProfiles() const override;
    bool keepsStateFile() const override;
    bool commitWorkspaces(const std::vector<Workspace>& workspaces,
                          const std::vector<ApplicationDescriptor>& applications) override;
    void publishRemainingApplications(std::vector<ApplicationDescriptor> applications) override;
    void clearToastMessage() override;
    // What the website clones see of the rest.
    const std::vector<Workspace>& currentWorkspaces() const override;
    bool commitWebsiteClones(const std::vector<WebsiteCloneProfile>& websiteClones,
                             const std::vector<Workspace>& workspaces) override;
    void removeWebsiteCloneEntries(const Uuid& websiteCloneID) override;
    void showRecoveryFailure() override;
    // What the uninstall sees of the rest.
    const std::vector<Uuid>& cloneIDsAwaitingOriginalApplication() const override { return cloneIDsRequiringOriginal_; }
    std::optional<std::filesystem::path> resolvedApplicationLocation(const Uuid& applicationID) const override;
    bool commitUninstallState(const std::vector<Workspace>& workspaces,
                              const std::vector<ApplicationDescriptor>& applications) override;
    void publishUninstallSettlement(ApplicationUninstallSettlement settlement) override;
    bool isUserSelectedApplicationUninstallAvailable() const override;

    void applyPersistedState(const PersistedStateV5& state);
    void failLoad();
    Workspace makeDefaultWorkspace() const;
    ModelLists currentLists() const;
    // Writes the state made of `lists`; false (with the save-failure text set) when the
    // file was not written. Nothing is published here.
    bool commit(const ModelLists& lists);
    // Publishes the lists that differ from the current ones, in the order given.
    void publishApplications(std::vector<ApplicationDescriptor> applications);
    void publishClones(std::vector<CloneProfile> clones);
    void setPersistenceErrorMessage(std::optional<std::string> message);
    void setLoadBlocked(bool blocked);
    void forgetApplicationState(const std::vector<ApplicationDescriptor>& applications);
    // The caches of a registration's resolution; each change is announced.
    void recordApplicationFound(const Uuid& id, const std::filesystem::path& url);
    void recordApplicationMissing(const Uuid& id);  // forgets its location and icon too
    void markApplicationUnavailable(const Uuid& id);
    // Resolutions made by `work` are announced once, when it ends.
    void resolveApplicationsTogether(const std::function<void()>& work);
    void announceApplicationResolutions();
    void resetApplicationResolutions();
    void relocalizeDefaultWorkspaceNames();

    // Launching.
    std::optional<WorkspaceEntry> findEntry(const Uuid& entryID) const;
    QCoro::Task<bool> launchApplicationEntry(Uuid applicationID);
    QCoro::Task<bool> launchWebsiteEntry(WorkspaceEntry entry);
    QCoro::Task<bool> launchCloneEntry(WorkspaceEntry entry, AnalyticsSource source);
    // The sequence every clone launch runs: checks, the daemon, the states and the events.
    QCoro::Task<bool> runCloneLaunch(Uuid cloneID, std::optional<AnalyticsSourceApplication> sourceApplication);
    void recordFirstCloneLaunch(const std::optional<AnalyticsSourceApplication>& sourceApplication);
    void setEntryLaunchState(WorkspaceEntryKind kind, const Uuid& referenceID, LaunchState state);

    StoreServices services_;
    // The children, by domain.
    WorkspaceStore* workspaces_ = nullptr;
    WebsiteCloneStore* websiteClones_ = nullptr;
    HelperReadiness* helper_ = nullptr;
    ApplicationUninstallStore* uninstall_ = nullptr;
    std::vector<ApplicationDescriptor> applications_;
    std::vector<CloneProfile> clones_;
    std::optional<std::string> persistenceErrorMessage_;
    std::optional<std::string> toastMessage_;
    bool loadBlocked_ = false;
    AppLanguage appLanguage_ = AppLanguage::system;
    bool didCompleteInitialDiscovery_ = false;
    bool canCloneApps_ = false;
    CloneLibraryCategory cloneLibraryCategory_ = CloneLibraryCategory::application;
    SidebarSection selectedSection_ = SidebarSection::workspaces;
    AppearanceMode appearanceMode_ = AppearanceMode::system;
    std::optional<Uuid> highlightedCloneID_;
    bool observingActivation_ = false;
    std::vector<Uuid> cloneIDsRequiringOriginal_;
    std::unordered_map<Uuid, std::filesystem::path> resolvedURLs_;
    std::unordered_map<Uuid, QImage> applicationIcons_;
    std::unordered_set<Uuid> unavailableApplicationIDs_;
    int resolutionBatchDepth_ = 0;
    bool resolutionsPending_ = false;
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
    std::unordered_map<Uuid, std::shared_ptr<CloneDeletionExecution>> cloneDeletionExecutionTasks_;
    std::unordered_set<Uuid> executingCloneDeletionPlanIDs_;

    // Creation.
    Expected<ApplicationDescriptor, CloneCreationError> cloneSourceForDraft(const CloneDraft& draft) const;
    void publishCloneCreationProgress(const protocol::HelperProgressUpdate& update, const Uuid& cloneID);
    void removeCreatingRecord(const Uuid& cloneID);
    void keepCreatingRecord(const CloneProfile& record);
    void relocalizeCloneSourceApplications();
    void setLoadingCloneSources(bool loading);
    std::unordered_map<Uuid, CancellationToken> creationCancellations_;  // by the creating clone's id
    std::optional<AnalyticsEvent> lastHelperValidationEvent_;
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
