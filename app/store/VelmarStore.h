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
#include "app/store/ApplicationStore.h"
#include "app/store/CloneStore.h"
#include "app/store/ApplicationRunningMonitoring.h"
#include "app/store/CloneAgreementConsentStore.h"
#include "app/store/CloneContentUpgrade.h"
#include "app/store/CloneOperationError.h"
#include "app/store/CloneSessionFolderServing.h"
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
    // Tells when the application folders change (none: the lists follow only a new scan).
    std::shared_ptr<InstalledApplicationsWatching> installedApplicationsWatcher{};
    std::shared_ptr<UserSelectedApplicationUninstallServing> userSelectedApplicationUninstall{};
    // The Full Disk Access guide of the uninstall; none: the desktop's.
    std::shared_ptr<ApplicationUninstallPrivacyAccessGuiding> applicationUninstallPrivacyAccessGuide{};
    // Removes a system desktop entry's package for the uninstall; none: such programs stay.
    std::shared_ptr<PackageRemoving> packageRemoval{};
    // The entries of the home a system entry's program names, for its uninstall; none: not read.
    std::function<std::vector<std::string>(std::filesystem::path)> programHomeFiles{};
    // Which applications run now; started by the launch state's owner once its handler is set.
    std::shared_ptr<ApplicationRunningMonitoring> applicationRunningMonitor{};
    // What clones' sessions keep outside their bundles: the user's files in an old home of a
    // clone, clones' runtime folders (none: nothing is returned, told or removed, and a deletion
    // goes ahead unchecked).
    std::shared_ptr<CloneSessionFolderServing> cloneSessionFolders{};
    bool websiteClonesSupported = false;
    // Website clones' own data stores (none: a disabled service, so none are supported) and
    // their windows (none: no windows to close).
    std::shared_ptr<WebsiteCloneDataStoreServing> websiteCloneDataStoreService{};
    std::shared_ptr<WebsiteCloneWindowServing> websiteCloneWindowService{};
    // The daemon: its one client (see makeDefaultHelperClient; none: no daemon, every
    // daemon operation is refused), its installer and the oldest build the application accepts.
    std::shared_ptr<HelperClient> helperClient{};
    std::shared_ptr<HelperPackageInstalling> helperPackageInstaller{};
    std::optional<std::int64_t> requiredHelperBuild{};
    HelperRetryPolicy helperRetryPolicy{};
    // What tells of the daemon's end while no request is open; none: only failed requests tell.
    std::shared_ptr<HelperPresenceWatching> helperPresence{};
    // The program this process runs, which an upgrade may replace; none: it never is.
    std::shared_ptr<RunningProgramServing> runningProgram{};
    // Launching: the browsers, and what hears of launches.
    std::shared_ptr<WebsiteBrowserServing> websiteBrowserService{};
    // The icons of typed website addresses (none: no icon is ever found).
    std::shared_ptr<WebsiteMetadataFetching> websiteMetadataService{};
    std::shared_ptr<AnalyticsClient> analyticsClient{};                  // none: sends nothing
    std::shared_ptr<AnalyticsMilestoneStore> analyticsMilestoneStore{};  // none: no milestone is recorded
    std::shared_ptr<ReviewCampaignServing> reviewCampaignService{};      // none: never asks
    DistributionChannel distributionChannel = DistributionChannel::appStore;
    // Where the clone agreement's acceptance is kept; none: in memory for the store's life.
    std::shared_ptr<QSettings> userDefaults{};
    // Where the custom clone pictures are kept; empty: cloneIconsDirectory().
    std::filesystem::path cloneIconsFolder{};
};

// The application's one central model object: it loads the state file before the first
// window, owns a child per domain (workspaces, registered applications, clones, website
// clones, application uninstall, the daemon's readiness) that publishes its own lists, and
// commits every change by writing the whole file first; the children publish only after
// the write succeeded. Lives on the main thread.
class VelmarStore final : public QObject,
                          private WorkspaceStoreSiblings,
                          private ApplicationStoreSiblings,
                          private CloneStoreSiblings,
                          private WebsiteCloneStoreSiblings,
                          private ApplicationUninstallStoreSiblings {
    Q_OBJECT
    Q_PROPERTY(QString persistenceErrorMessage READ persistenceErrorMessageText NOTIFY persistenceErrorMessageChanged)
    Q_PROPERTY(QString toastMessage READ toastMessageText NOTIFY toastChanged)
    Q_PROPERTY(bool persistentStateLoadBlocked READ isPersistentStateLoadBlocked NOTIFY persistentStateLoadBlockedChanged)
    Q_PROPERTY(int appLanguage READ appLanguageValue NOTIFY appLanguageChanged)
    Q_PROPERTY(bool canCloneApps READ canCloneApps NOTIFY canCloneAppsChanged)
    Q_PROPERTY(int selectedCloneLibraryCategory READ cloneLibraryCategoryValue NOTIFY selectedCloneLibraryCategoryChanged)
    Q_PROPERTY(int selectedSection READ selectedSectionValue NOTIFY selectedSectionChanged)
    Q_PROPERTY(int appearanceMode READ appearanceModeValue NOTIFY appearanceModeChanged)
    Q_PROPERTY(QString highlightedCloneID READ highlightedCloneIDText NOTIFY highlightedCloneIDChanged)

public:
    explicit VelmarStore(StoreServices services, QObject* parent = nullptr);

    // What the application object hands to the maker of its store: the open dialog (a
    // window, which only the caller may make) and the analytics it made for the process.
    struct DefaultParts {
        ApplicationAccessService::BundleChoosing openDialog{};
        std::shared_ptr<AnalyticsClient> analyticsClient{};                  // none: sends nothing
        std::shared_ptr<AnalyticsMilestoneStore> analyticsMilestoneStore{};  // none: no milestone is recorded
        DistributionChannel distributionChannel = DistributionChannel::appStore;
        // The website-clone windows (none: website clones open no windows).
        std::shared_ptr<WebsiteCloneWindowServing> websiteCloneWindowService{};
        // This process's program, and its restart (none: it is never found replaced).
        std::shared_ptr<RunningProgramServing> runningProgram{};
    };

    // Published state.
    WorkspaceStore& workspaces() { return *workspaces_; }
    const WorkspaceStore& workspaces() const { return *workspaces_; }
    ApplicationStore& applications() { return *applications_; }
    const ApplicationStore& applications() const { return *applications_; }
    CloneStore& clones() { return *clones_; }
    const CloneStore& clones() const { return *clones_; }
    WebsiteCloneStore& websiteClones() { return *websiteClones_; }
    const WebsiteCloneStore& websiteClones() const { return *websiteClones_; }
    const std::optional<std::string>& persistenceErrorMessage() const { return persistenceErrorMessage_; }
    const std::optional<Toast>& toast() const override { return toast_; }
    std::optional<std::string> toastMessage() const { return toast_ ? std::optional(toast_->message) : std::nullopt; }
    bool isPersistentStateLoadBlocked() const override { return loadBlocked_; }
    AppLanguage appLanguage() const override { return appLanguage_; }
    bool didCompleteInitialDiscovery() const { return didCompleteInitialDiscovery_; }
    bool canCloneApps() const { return canCloneApps_; }
    CloneLibraryCategory selectedCloneLibraryCategory() const { return cloneLibraryCategory_; }
    void setSelectedCloneLibraryCategory(CloneLibraryCategory category);
    bool hasApplicationCloneContent() const;
    // Opens the website tab when there is nothing to show on the application tab, and leaves
    // a website tab that cannot be shown.
    void updateCloneLibraryCategory();
    // Every time the application becomes active.
    QCoro::Task<> refreshAfterActivation();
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
    const std::optional<Uuid>& highlightedCloneID() const override { return highlightedCloneID_; }
    void setHighlightedCloneID(std::optional<Uuid> id) override;

    void setToast(std::optional<Toast> toast) override;
    void setAppLanguage(AppLanguage language);

    // Texts: the key in the interface language, "{appName}" filled in, then the arguments.
    // The language is resolved once per setting and texts without arguments are kept, both
    // until the language setting changes: screens look up the same few keys for many rows.
    std::string localizedText(TextKey key, const TextArguments& arguments = {}) const override;
    // The language the interface shows now: `appLanguage` with "system" resolved.
    AppLanguage resolvedAppLanguage() const;
    // The application's own name in the interface language.
    std::string applicationDisplayName() const;

    // Loading (also the retry of the persistence banner).
    void loadPersistentState();
    // The reset of the persistence banner: sets the unreadable file aside, then loads again.
    void resetPersistentState();
    // The retry of the persistence notice: the load again while a load failure is
    // unresolved, else the save of the current state.
    void retryPersistence();
    // The dismissal of a save failure; a load failure is answered only by retry or reset.
    void dismissPersistenceError();
    bool isBusy() const;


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

signals:
    void persistenceErrorMessageChanged();
    void toastChanged();
    void persistentStateLoadBlockedChanged();
    void appLanguageChanged();
    void canCloneAppsChanged();
    void selectedCloneLibraryCategoryChanged();
    void selectedSectionChanged();
    void appearanceModeChanged();
    void highlightedCloneIDChanged();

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
    // What the registrations and the clones see of the rest.
    WorkspaceStore& workspaceStore() override { return *workspaces_; }
    ApplicationStore& applicationStore() override { return *applications_; }
    HelperReadiness& helperReadiness() override { return *helper_; }
    void publishRelinkedClones(std::vector<CloneProfile> clones) override;
    // What the uninstall sees of the rest.
    const std::vector<Uuid>& cloneIDsAwaitingOriginalApplication() const override {
        return clones_->cloneIDsRequiringOriginalApplicationForUpgrade();
    }
    std::optional<std::filesystem::path> resolvedApplicationLocation(const Uuid& applicationID) const override;
    bool commitUninstallState(const std::vector<Workspace>& workspaces,
                              const std::vector<ApplicationDescriptor>& applications) override;
    void publishUninstallSettlement(ApplicationUninstallSettlement settlement) override;
    bool isApplicationUninstallAvailable() const override;
    bool isUserSelectedApplicationUninstallAvailable() const override;
    void showHelperInstallationPrompt() override;
    bool applyHelperError(const HelperClientError& error, bool showPrompt) override;
    QCoro::Task<bool> openApplicationBundle(std::filesystem::path url) override;
    QCoro::Task<bool> closeApplicationWindows(std::filesystem::path url) override;
    bool revealInFileManager(const std::filesystem::path& url) override;

    void applyPersistedState(const PersistedStateV5& state);
    void failLoad();
    Workspace makeDefaultWorkspace() const;
    ModelLists currentLists() const override;
    // Writes the state made of `lists`; false (with the save-failure text set) when the
    // file was not written. Nothing is published here.
    bool commit(const ModelLists& lists) override;
    // The same for lists borrowed where they are kept.
    bool save(const ModelListsView& lists);
    void setPersistenceErrorMessage(std::optional<std::string> message);
    void setLoadBlocked(bool blocked);
    void relocalizeDefaultWorkspaceNames();

    // Launching.
    std::optional<WorkspaceEntry> findEntry(const Uuid& entryID) const;
    QCoro::Task<bool> launchApplicationEntry(Uuid applicationID);
    QCoro::Task<bool> launchWebsiteEntry(WorkspaceEntry entry);
    void setEntryLaunchState(WorkspaceEntryKind kind, const Uuid& referenceID, LaunchState state) override;

    StoreServices services_;
    // The children, by domain.
    WorkspaceStore* workspaces_ = nullptr;
    ApplicationStore* applications_ = nullptr;
    CloneStore* clones_ = nullptr;
    WebsiteCloneStore* websiteClones_ = nullptr;
    HelperReadiness* helper_ = nullptr;
    ApplicationUninstallStore* uninstall_ = nullptr;
    std::optional<std::string> persistenceErrorMessage_;
    std::optional<Toast> toast_;
    bool loadBlocked_ = false;
    AppLanguage appLanguage_ = AppLanguage::system;
    mutable std::optional<AppLanguage> resolvedAppLanguage_;
    mutable std::unordered_map<std::string, std::string> keptTexts_;
    bool didCompleteInitialDiscovery_ = false;
    bool canCloneApps_ = false;
    CloneLibraryCategory cloneLibraryCategory_ = CloneLibraryCategory::application;
    SidebarSection selectedSection_ = SidebarSection::workspaces;
    AppearanceMode appearanceMode_ = AppearanceMode::system;
    std::optional<Uuid> highlightedCloneID_;
    bool observingActivation_ = false;
};

}  // namespace velmar::app
