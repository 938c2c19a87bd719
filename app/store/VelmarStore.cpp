/*
 * Creates the child stores, connects them and keeps the state they share: language, notices, and
 * the one path by which lists reach the state file. The constructor fills in missing services,
 * makes the children, loads the saved state and only then starts the unfinished work and the check
 * of the daemon. A child asks for a change to be written by handing over its new lists; the store
 * adds the lists of the others and saves everything together. While the file could not be read,
 * saving is refused, and only a successful load lifts that block.
 */
#include "app/store/VelmarStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QString>
#include <algorithm>
#include <utility>

#include "app/model/UserFolders.h"
#include "app/catalog/ApplicationIcons.h"
#include "app/model/ApplicationRegistry.h"
#include "app/store/LiveWebsiteCloneDataStoreService.h"
#include "app/store/WorkspaceEntryFactory.h"

namespace velmar::app {
namespace {

// Stores a new value; false when it equals the one held, so nothing is announced.
template <class T>
bool replaced(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

QString optionalText(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

QString optionalIDText(const std::optional<Uuid>& id) { return id ? QString::fromStdString(id->text()) : QString(); }

}  // namespace

VelmarStore::VelmarStore(StoreServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    // Comes first because HelperReadiness is handed this service below and every localized text
    // goes through it without a null check.
    if (!services_.localization) services_.localization = std::make_shared<Localization>(Localization::standard());
    workspaces_ = new WorkspaceStore(*this, this);
    applications_ = new ApplicationStore(*this, services_, this);
    // These services are passed on as they are at this point, so a default added further down
    // would not reach the uninstall. The language is passed as a function, so a later change is
    // seen.
    uninstall_ = new ApplicationUninstallStore(
        *this,
        {services_.installedApplicationCatalog, services_.displayNameResolver, [this] { return appLanguage_; },
         services_.helperClient, services_.userSelectedApplicationUninstall,
         services_.applicationUninstallPrivacyAccessGuide, services_.packageRemoval, services_.programHomeFiles,
         services_.installedApplicationsWatcher},
        this);
    if (!services_.websiteCloneDataStoreService)
        services_.websiteCloneDataStoreService = std::make_shared<LiveWebsiteCloneDataStoreService>(
            std::make_shared<core::WebsiteDataStoreService>(false, std::filesystem::path{}));
    if (!services_.websiteCloneWindowService)
        services_.websiteCloneWindowService = std::make_shared<UnavailableWebsiteCloneWindowService>();
    helper_ = new HelperReadiness(services_.helperClient, services_.helperPackageInstaller, services_.localization,
                                  [this] { return appLanguage_; }, services_.requiredHelperBuild,
                                  services_.helperRetryPolicy, this);
    helper_->setRunningProgram(services_.runningProgram);
    helper_->setPresence(services_.helperPresence);
    helper_->setAfterInstallationValidated([this] { return uninstall_->reinspectApplicationUninstallTarget(); });
    // The installer is awaited to its end: the new daemon is validated at once, not only at
    // the next activation of the application.
    connect(helper_, &HelperReadiness::installationChanged, this, [this] {
        // All three conditions matter: while the installer runs there is no new daemon to check
        // yet, and a signal sent during the refresh would start a second one.
        if (helper_->isAwaitingInstallation() && !helper_->isRefreshingAfterInstallation() && !helper_->isInstalling())
            helper_->validateHelperAfterInstallation();
    });
    connect(helper_, &HelperReadiness::toastReady, this, [this] {
        // An empty result leaves the toast on screen alone; passing it on would clear a message
        // that another part of the store has set.
        if (auto toast = helper_->takeToast()) setToast(std::move(toast));
    });
    if (!services_.analyticsClient) services_.analyticsClient = std::make_shared<NoOpAnalyticsClient>();
    helper_->setAnalyticsClient(services_.analyticsClient);
    if (!services_.reviewCampaignService) services_.reviewCampaignService = std::make_shared<NoOpReviewCampaignService>();
    if (!services_.appCloneAvailabilityProvider)
        services_.appCloneAvailabilityProvider = std::make_shared<UnrestrictedAppCloneAvailabilityProvider>();
    // Made once every service they use is in place.
    websiteClones_ = new WebsiteCloneStore(*this, services_, this);
    clones_ = new CloneStore(*this, services_, this);
    // Set before the startup refresh below begins its validation, so the first accepted inventory
    // already reaches the clones.
    helper_->setInventoryFollowing(&clones_->inventoryFollowing());
    // The category reads the answer stored here, so the two calls keep this order.
    updateCanCloneApps();
    updateCloneLibraryCategory();
    // Finishes before the startup refresh begins, which picks up the pending uninstall read from
    // the file.
    loadPersistentState();
    if (services_.applicationRunningMonitor) {
        // The monitor keeps this callback and may outlive the store; the guarded pointer then
        // turns the call into nothing. The callback is set before start so that the first report
        // is not missed.
        QPointer<VelmarStore> self(this);
        services_.applicationRunningMonitor->setOnChange([self](const std::set<std::string>& running) {
            if (self) self->applyRunningApplications(running);
        });
        services_.applicationRunningMonitor->start();
    }
    observeApplicationActivation();
    // Not awaited: they run on while the first window comes up.
    clones_->returnUserFilesFromOldCloneHomes();
    runStartupRefresh();
}

QCoro::Task<> VelmarStore::runStartupRefresh() {
    // The store can be destroyed while a step is suspended, so members are touched after an await
    // only if this pointer is still set. The steps run one after another: website clone deletions,
    // then the pending uninstall, then the daemon's validation.
    QPointer<VelmarStore> alive(this);
    auto recovering = websiteClones_->recoverWebsiteCloneDeletions();
    co_await std::move(recovering);
    if (!alive) co_return;
    co_await uninstall_->finishPendingApplicationUninstall();
    if (alive) co_await helper_->validateHelper();
}

QString VelmarStore::persistenceErrorMessageText() const { return optionalText(persistenceErrorMessage_); }
QString VelmarStore::toastMessageText() const { return optionalText(toastMessage()); }
QString VelmarStore::highlightedCloneIDText() const { return optionalIDText(highlightedCloneID_); }

void VelmarStore::setSelectedSection(SidebarSection section) {
    if (replaced(selectedSection_, section)) emit selectedSectionChanged();
}

void VelmarStore::setAppearanceMode(AppearanceMode mode) {
    if (replaced(appearanceMode_, mode)) emit appearanceModeChanged();
}

void VelmarStore::setHighlightedCloneID(std::optional<Uuid> id) {
    if (replaced(highlightedCloneID_, std::move(id))) emit highlightedCloneIDChanged();
}

AppLanguage VelmarStore::resolvedAppLanguage() const {
    // Resolved on first use and kept until setAppLanguage drops it, so repeated texts do not
    // resolve the language again.
    if (!resolvedAppLanguage_) resolvedAppLanguage_ = services_.localization->resolvedLanguage(appLanguage_);
    return *resolvedAppLanguage_;
}

std::string VelmarStore::localizedText(TextKey key, const TextArguments& arguments) const {
    // Plain texts and formats are kept apart: a format reads the application's name literally.
    std::string name = std::string(arguments.empty() ? "text:" : "format:") + std::string(tableName(key.table)) + "/" +
                       std::string(key.key);
    // The same key can be held twice: once under "text:" for calls without arguments and once
    // under "format:" for calls with them. The language is not part of the name, which is why a
    // language change must empty the map.
    auto found = keptTexts_.find(name);
    if (found == keptTexts_.end()) {
        const auto& localization = *services_.localization;
        found = keptTexts_
                    .emplace(std::move(name), arguments.empty() ? localization.text(key, resolvedAppLanguage())
                                                                : localization.textFormat(key, resolvedAppLanguage()))
                    .first;
    }
    // The format is kept unfilled and the arguments are put in at each call, so one entry serves
    // all argument values.
    return arguments.empty() ? found->second : formatText(found->second, arguments);
}

std::string VelmarStore::applicationDisplayName() const {
    return services_.localization->applicationDisplayName(appLanguage_, services_.localization->mainBundle());
}

void VelmarStore::setToast(std::optional<Toast> toast) {
    if (replaced(toast_, std::move(toast))) emit toastChanged();
}

void VelmarStore::setPersistenceErrorMessage(std::optional<std::string> message) {
    if (replaced(persistenceErrorMessage_, std::move(message))) emit persistenceErrorMessageChanged();
}

void VelmarStore::setLoadBlocked(bool blocked) {
    if (replaced(loadBlocked_, blocked)) emit persistentStateLoadBlockedChanged();
}

void VelmarStore::setAppLanguage(AppLanguage language) {
    // Read before the assignment below overwrites it.
    auto previous = appLanguage_;
    if (!replaced(appLanguage_, language)) return;
    // Before anyone relabels.
    resolvedAppLanguage_.reset();
    keptTexts_.clear();
    // Listeners hear of the language first; the names held in the lists are changed after that and
    // announced by their own stores.
    emit appLanguageChanged();
    appLanguageDidChange(previous);
}

void VelmarStore::appLanguageDidChange(AppLanguage previous) {
    if (previous == appLanguage_) return;
    applications_->relocalizeApplicationNames();
    clones_->relocalizeCloneSourceApplications();
    uninstall_->relocalizeApplicationUninstallNames();
    relocalizeDefaultWorkspaceNames();
    // Availability is asked for per language, and the category depends on the answer, so it is
    // worked out after it.
    updateCanCloneApps();
    updateCloneLibraryCategory();
}

// Existing clones count even where new ones cannot be made, so they can still be reached.
bool VelmarStore::hasApplicationCloneContent() const { return canCloneApps_ || !clones_->clones().empty(); }

void VelmarStore::updateCanCloneApps() {
    if (replaced(canCloneApps_, services_.appCloneAvailabilityProvider->canCloneApps(appLanguage_)))
        emit canCloneAppsChanged();
}

void VelmarStore::setSelectedCloneLibraryCategory(CloneLibraryCategory category) {
    if (replaced(cloneLibraryCategory_, category)) emit selectedCloneLibraryCategoryChanged();
}

void VelmarStore::updateCloneLibraryCategory() {
    bool applications = hasApplicationCloneContent();
    bool websites = services_.websiteClonesSupported;
    // Moves the selection only when the chosen kind has nothing to offer and the other has. With
    // both present the user's choice stays; with neither present nothing changes.
    if (!applications && websites)
        setSelectedCloneLibraryCategory(CloneLibraryCategory::website);
    else if (cloneLibraryCategory_ == CloneLibraryCategory::website && !websites && applications)
        setSelectedCloneLibraryCategory(CloneLibraryCategory::application);
}

// Activations are not coalesced: each starts its own refresh.
void VelmarStore::observeApplicationActivation() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application, as under a plain QCoreApplication, there is nothing to observe
    // and the flag stays unset, so a later call can still connect. Once it is set, a second call
    // would double every refresh.
    if (observingActivation_ || !application) return;
    observingActivation_ = true;
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refreshAfterActivation();
    });
}

QCoro::Task<> VelmarStore::refreshAfterActivation() {
    updateCanCloneApps();
    updateCloneLibraryCategory();
    // This and the two updates above run at once, before the first suspension; the uninstall and
    // then the daemon follow in turn.
    applications_->refreshApplicationResolutions();
    QPointer<VelmarStore> alive(this);
    co_await uninstall_->resumeApplicationUninstallAfterPermissionGrant();
    if (alive) co_await helper_->validateHelperAfterInstallation();
}

// ---- Persistence ----

ModelLists VelmarStore::currentLists() const {
    // The lists are matched by position, so their order here must be that of the fields in
    // ModelLists.
    return {workspaces_->workspaces(), applications_->availableApplications(), clones_->clones(),
            websiteClones_->websiteClones()};
}

bool VelmarStore::commit(const ModelLists& lists) {
    return save({lists.workspaces, lists.applications, lists.clones, lists.websiteClones});
}

bool VelmarStore::save(const ModelListsView& lists) {
    // Without a repository there is nothing to write, and true lets callers go on to publish their
    // change in memory.
    if (!services_.repository) return true;
    // Until a load reads the file again, or the reset sets it aside, writing would replace
    // the user's unread file with the empty state the store is running on.
    bool saved = !loadBlocked_ &&
                 services_.repository
                     ->save(stateFromModel(lists, didCompleteInitialDiscovery_, uninstall_->pendingApplicationUninstall()))
                     .hasValue();
    if (!saved) {
        // An unread file stays the notice's subject until a load or the reset settles it.
        if (!loadBlocked_) setPersistenceErrorMessage(localizedText("store.persistence.save_failed"_key));
        // Also the answer while the load is blocked, so a caller that publishes only after a
        // successful save keeps the old lists.
        return false;
    }
    // A successful write holds the complete state, so the notice of an earlier failed save no
    // longer applies.
    setPersistenceErrorMessage(std::nullopt);
    return true;
}

Workspace VelmarStore::makeDefaultWorkspace() const {
    return {Uuid::random(), localizedText("workspace.default_name"_key), WorkspaceAccent::indigo, {}};
}

void VelmarStore::loadPersistentState() {
    // With either service absent nothing is loaded and no default workspace is made.
    if (!services_.repository || !services_.discoveryService) return;
    auto loaded = services_.repository->load();
    // Three outcomes: an error blocks saving, a stored state is applied, and an empty result means
    // a first run, handled below.
    if (!loaded) return failLoad();
    if (*loaded) return applyPersistedState(**loaded);

    PersistedStateV5 state;
    state.didCompleteInitialDiscovery = true;
    state.applications = services_.discoveryService->discover(appLanguage_);
    PersistedWorkspaceRecord workspace{Uuid::random(), localizedText("workspace.default_name"_key),
                                       WorkspaceAccent::indigo, {}};
    // Each discovered application gets one entry that refers to it by id. Three applications give
    // one workspace with three entries; none gives an empty workspace.
    for (const auto& application : state.applications)
        workspace.entries.push_back(
            {Uuid::random(), {PersistedWorkspaceEntryPayload::Application{application.id}}, {}, {}, {}});
    state.workspaces.push_back(std::move(workspace));
    // Goes straight to the repository because save() would refuse while loadBlocked_ is still set,
    // as it is when this runs after a reset.
    if (!services_.repository->save(state)) return failLoad();
    applyPersistedState(state);
}

void VelmarStore::failLoad() {
    // Set before anything is published, so that no save started from here on can overwrite the
    // unread file.
    setLoadBlocked(true);
    setPersistenceErrorMessage(localizedText("store.persistence.load_failed"_key));
    // This workspace exists in memory only. It gives the screen something to show and makes the
    // front() below valid.
    workspaces_->publishWorkspaces({makeDefaultWorkspace()});
    applications_->publishApplications({});
    workspaces_->setSelectedWorkspaceID(workspaces_->workspaces().front().id);
}

void VelmarStore::resetPersistentState() {
    // Offered only for a file that could not be read: a healthy file is never set aside.
    if (!services_.repository || !loadBlocked_) return;
    // If the file cannot be set aside, the block stays and only the message changes, so the reset
    // can be tried again.
    if (!services_.repository->quarantineCorruptFile()) {
        setPersistenceErrorMessage(localizedText("store.persistence.reset_failed"_key));
        return;
    }
    setPersistenceErrorMessage(std::nullopt);
    // The block is still set here; applyPersistedState lifts it on success, and failLoad sets it
    // again with its own notice.
    loadPersistentState();
}

void VelmarStore::retryPersistence() {
    // Loading again after a failed save would drop the changes it failed to write.
    if (loadBlocked_)
        loadPersistentState();
    else
        commit(currentLists());
}

void VelmarStore::dismissPersistenceError() {
    // The notice of an unread file cannot be waved away, since saving stays refused until a load
    // or a reset succeeds.
    if (loadBlocked_) return;
    setPersistenceErrorMessage(std::nullopt);
}

void VelmarStore::applyPersistedState(const PersistedStateV5& state) {
    // Lifted first, because the commit further down would otherwise be refused.
    setLoadBlocked(false);
    didCompleteInitialDiscovery_ = state.didCompleteInitialDiscovery;
    // Taken over before any commit: save() writes the flag above and the pending uninstall along
    // with the lists, so a commit made earlier would write old values over the loaded ones.
    uninstall_->takeLoadedPendingApplicationUninstall(state.pendingApplicationUninstall);

    auto lists = modelFromState(state);
    // Workspaces are published last, so when their change is announced the applications and clones
    // their entries refer to are already in place.
    applications_->publishApplications(std::move(lists.applications));
    clones_->publishClones(std::move(lists.clones));
    websiteClones_->publishWebsiteClones(std::move(lists.websiteClones));
    workspaces_->publishWorkspaces(std::move(lists.workspaces));

    // Remembers that writing the default workspace failed, so the notice set by that save is not
    // cleared below.
    bool defaultSaveFailed = false;
    if (workspaces_->workspaces().empty()) {
        workspaces_->publishWorkspaces({makeDefaultWorkspace()});
        if (services_.repository) defaultSaveFailed = !commit(currentLists());
    }
    workspaces_->setSelectedWorkspaceID(workspaces_->workspaces().front().id);
    // Worked out from the lists just published, so it has to come after both of them.
    clones_->setCloneIDsRequiringOriginalApplicationForUpgrade(
        cloneIDsRequiringOriginalApplication(clones_->clones(), applications_->availableApplications()));
    // Cleared before the names are adapted below: a save that fails there sets its own notice,
    // which must stay visible.
    if (!defaultSaveFailed) setPersistenceErrorMessage(std::nullopt);
    applications_->refreshApplicationResolutions();
    applications_->resetApplicationResolutions();
    applications_->relocalizeApplicationNames();
    clones_->relocalizeCloneSourceApplications();
    relocalizeDefaultWorkspaceNames();
}

// ---- What the children see of each other ----

const std::vector<ApplicationDescriptor>& VelmarStore::registeredApplications() const {
    return applications_->availableApplications();
}
const std::vector<CloneProfile>& VelmarStore::cloneProfiles() const { return clones_->clones(); }
const std::vector<WebsiteCloneProfile>& VelmarStore::websiteCloneProfiles() const {
    return websiteClones_->websiteClones();
}
// Tells a child whether a successful commit has really reached a file or only memory.
bool VelmarStore::keepsStateFile() const { return services_.repository != nullptr; }

bool VelmarStore::commitWorkspaces(const std::vector<Workspace>& workspaces,
                                   const std::vector<ApplicationDescriptor>& applications) {
    // Takes the lists the caller is about to publish, not the published ones, and adds the clones
    // as they stand. Publishing is left to the caller.
    return save({workspaces, applications, clones_->clones(), websiteClones_->websiteClones()});
}

void VelmarStore::publishRemainingApplications(std::vector<ApplicationDescriptor> applications) {
    // Passed as a copy because the same list is needed again on the next line, to tell which
    // applications remain.
    applications_->publishApplications(applications);
    applications_->forgetApplicationState(applications);
}

void VelmarStore::publishRelinkedClones(std::vector<CloneProfile> clones) {
    clones_->publishRelinkedClones(std::move(clones));
}

void VelmarStore::clearToastMessage() { setToast(std::nullopt); }

const std::vector<Workspace>& VelmarStore::currentWorkspaces() const { return workspaces_->workspaces(); }

bool VelmarStore::commitWebsiteClones(const std::vector<WebsiteCloneProfile>& websiteClones,
                                      const std::vector<Workspace>& workspaces) {
    // Website clones and workspaces are written in one save, so the file cannot hold a removed
    // clone's entries without the clone.
    return save({workspaces, applications_->availableApplications(), clones_->clones(), websiteClones});
}

void VelmarStore::removeWebsiteCloneEntries(const Uuid& websiteCloneID) {
    workspaces_->removeEntriesReferringTo(WorkspaceEntryKind::websiteClone, websiteCloneID);
}

void VelmarStore::showRecoveryFailure() { setToast(Toast::failure(localizedText("website_clone.error.recovery"_key))); }

bool VelmarStore::isBusy() const {
    // Counts more than running work: an open persistence notice or an installation prompt waiting
    // for the user also makes the store busy.
    return persistenceErrorMessage_.has_value() || workspaces_->launchingWorkspaceID().has_value() ||
           clones_->cloneProgress().has_value() || !clones_->executingCloneDeletionPlanIDs().empty() ||
           helper_->isShowingInstallationPrompt() || helper_->isAwaitingInstallation() ||
           helper_->isRefreshingAfterInstallation() || helper_->isInstalling() || uninstall_->isBusy();
}

// Workspaces that carry a default name of either language follow the interface language.
// A name the user chose is never touched, not even cut when it is longer than a new name
// may be: it was accepted once and shortening it would lose part of it.
void VelmarStore::relocalizeDefaultWorkspaceNames() {
    const auto& localization = *services_.localization;
    std::vector<std::string> defaultNames;
    for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese})
        defaultNames.push_back(localization.text("workspace.default_name"_key, language));
    auto name = localizedText("workspace.default_name"_key);
    // A copy, so the published names stay as they are until the save has succeeded.
    auto workspaces = workspaces_->workspaces();
    bool renamed = false;
    for (auto& workspace : workspaces) {
        // Skips a workspace that already has the right name and one whose name is not a default.
        // After a switch to English, a workspace with the Chinese default is renamed, while one
        // called "Design" is left alone.
        if (workspace.name == name || std::ranges::find(defaultNames, workspace.name) == defaultNames.end()) continue;
        workspace.name = name;
        renamed = true;
    }
    // One save covers all renamed workspaces, and none is made when no name changed. If it fails,
    // the old names stay on screen and in the file.
    if (renamed && commit({workspaces, applications_->availableApplications(), clones_->clones(), websiteClones_->websiteClones()})) workspaces_->publishWorkspaces(std::move(workspaces));
}


}  // namespace velmar::app
