#include "app/store/VelmarStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QString>
#include <algorithm>
#include <utility>

#include "app/model/Graphemes.h"
#include "app/model/UserFolders.h"
#include "app/store/ApplicationIcons.h"
#include "app/store/ApplicationRegistry.h"
#include "app/store/LiveWebsiteCloneDataStoreService.h"
#include "app/store/WorkspaceEntryFactory.h"

namespace velmar::app {
namespace {

constexpr std::size_t workspaceNameLimit = 20;
constexpr std::size_t noteLimit = 60;

// Trimmed of white space and line breaks at both ends, then cut to `limit` characters.
std::string trimmedPrefix(const std::string& text, std::size_t limit) {
    return graphemePrefix(QString::fromStdString(text).trimmed().toStdString(), limit);
}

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
    if (!services_.localization) services_.localization = std::make_shared<Localization>(Localization::standard());
    helper_ = new HelperReadiness(services_.helperRequests, services_.helperPackageInstaller, services_.localization,
                                  [this] { return appLanguage_; }, services_.requiredHelperBuild,
                                  services_.helperRetryPolicy, this);
    inventoryFollowing_ = std::make_unique<StoreInventoryFollowing>(*this);
    helper_->setInventoryFollowing(inventoryFollowing_.get());
    helper_->setAfterInstallationValidated([this] { return reinspectApplicationUninstallTarget(); });
    if (!services_.analyticsClient) services_.analyticsClient = std::make_shared<NoOpAnalyticsClient>();
    if (!services_.reviewCampaignService) services_.reviewCampaignService = std::make_shared<NoOpReviewCampaignService>();
    if (!services_.applicationUninstallPlanning)
        services_.applicationUninstallPlanning = std::make_shared<UnavailableApplicationUninstallPlanning>();
    if (!services_.websiteCloneDataStoreService)
        services_.websiteCloneDataStoreService = std::make_shared<LiveWebsiteCloneDataStoreService>(
            std::make_shared<core::WebsiteDataStoreService>(false, std::filesystem::path{}));
    if (!services_.websiteCloneWindowService)
        services_.websiteCloneWindowService = std::make_shared<UnavailableWebsiteCloneWindowService>();
    consentStore_ = std::make_unique<CloneAgreementConsentStore>(services_.userDefaults, services_.localization);
    if (!services_.appCloneAvailabilityProvider)
        services_.appCloneAvailabilityProvider = std::make_shared<UnrestrictedAppCloneAvailabilityProvider>();
    updateCanCloneApps();
    updateCloneLibraryCategory();
    loadPersistentState();
    if (services_.applicationRunningMonitor) {
        QPointer<VelmarStore> self(this);
        services_.applicationRunningMonitor->setOnChange([self](const std::set<std::string>& running) {
            if (self) self->applyRunningApplications(running);
        });
        services_.applicationRunningMonitor->start();
    }
    observeApplicationActivation();
    // Not awaited: it runs on while the first window comes up.
    runStartupRefresh();
}

QCoro::Task<> VelmarStore::runStartupRefresh() {
    QPointer<VelmarStore> alive(this);
    auto recovering = recoverWebsiteCloneDeletions();
    co_await std::move(recovering);
    if (!alive) co_return;
    co_await finishPendingApplicationUninstall();
    if (alive) co_await helper_->validateHelper();
}

QString VelmarStore::persistenceErrorMessageText() const { return optionalText(persistenceErrorMessage_); }
QString VelmarStore::toastMessageText() const { return optionalText(toastMessage_); }
QString VelmarStore::selectedWorkspaceIDText() const { return optionalIDText(selectedWorkspaceID_); }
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

std::string VelmarStore::localizedText(TextKey key, const TextArguments& arguments) const {
    return services_.localization->text(key, appLanguage_, arguments);
}

std::string VelmarStore::applicationDisplayName() const {
    return services_.localization->applicationDisplayName(appLanguage_, services_.localization->mainBundle());
}

void VelmarStore::setToastMessage(std::optional<std::string> message) {
    if (replaced(toastMessage_, std::move(message))) emit toastMessageChanged();
}

void VelmarStore::setPersistenceErrorMessage(std::optional<std::string> message) {
    if (replaced(persistenceErrorMessage_, std::move(message))) emit persistenceErrorMessageChanged();
}

void VelmarStore::setSelectedWorkspaceID(std::optional<Uuid> id) {
    if (replaced(selectedWorkspaceID_, std::move(id))) emit selectedWorkspaceIDChanged();
}

void VelmarStore::setLoadBlocked(bool blocked) {
    if (replaced(loadBlocked_, blocked)) emit persistentStateLoadBlockedChanged();
}

void VelmarStore::setLaunchingWorkspaceID(std::optional<Uuid> id) {
    if (replaced(launchingWorkspaceID_, std::move(id))) emit launchingWorkspaceIDChanged();
}

void VelmarStore::setAppLanguage(AppLanguage language) {
    auto previous = appLanguage_;
    if (!replaced(appLanguage_, language)) return;
    emit appLanguageChanged();
    appLanguageDidChange(previous);
}

void VelmarStore::appLanguageDidChange(AppLanguage previous) {
    if (previous == appLanguage_) return;
    relocalizeApplicationNames();
    relocalizeCloneSourceApplications();
    relocalizeApplicationUninstallNames();
    relocalizeDefaultWorkspaceNames();
    updateCanCloneApps();
    updateCloneLibraryCategory();
}

void VelmarStore::publishWorkspaces(std::vector<Workspace> workspaces) {
    if (replaced(workspaces_, std::move(workspaces))) emit workspacesChanged();
}

void VelmarStore::publishApplications(std::vector<ApplicationDescriptor> applications) {
    if (replaced(applications_, std::move(applications))) emit availableApplicationsChanged();
}

void VelmarStore::publishClones(std::vector<CloneProfile> clones) {
    if (replaced(clones_, std::move(clones))) emit clonesChanged();
}

void VelmarStore::publishWebsiteClones(std::vector<WebsiteCloneProfile> websiteClones) {
    if (replaced(websiteClones_, std::move(websiteClones))) emit websiteClonesChanged();
}

std::filesystem::path VelmarStore::cloneIconsDirectory() { return velmarApplicationSupportFolder() / "CloneIcons"; }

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
    if (!applications && websites)
        setSelectedCloneLibraryCategory(CloneLibraryCategory::website);
    else if (cloneLibraryCategory_ == CloneLibraryCategory::website && !websites && applications)
        setSelectedCloneLibraryCategory(CloneLibraryCategory::application);
}

// Activations are not coalesced: each starts its own refresh.
void VelmarStore::observeApplicationActivation() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (observingActivation_ || !application) return;
    observingActivation_ = true;
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refreshAfterActivation();
    });
}

QCoro::Task<> VelmarStore::refreshAfterActivation() {
    updateCanCloneApps();
    updateCloneLibraryCategory();
    refreshApplicationResolutions();
    QPointer<VelmarStore> alive(this);
    co_await resumeApplicationUninstallAfterPermissionGrant();
    if (alive) co_await helper_->validateHelperAfterInstallation();
}

// ---- Persistence ----

ModelLists VelmarStore::currentLists() const { return {workspaces_, applications_, clones_, websiteClones_}; }

bool VelmarStore::commit(const ModelLists& lists) {
    if (!services_.repository) return true;
    // Until a load reads the file again, or the reset sets it aside, writing would replace
    // the user's unread file with the empty state the store is running on.
    bool saved = !loadBlocked_ &&
                 services_.repository->save(stateFromModel(lists, didCompleteInitialDiscovery_, pendingApplicationUninstall_))
                     .hasValue();
    if (!saved) {
        setPersistenceErrorMessage(localizedText("store.persistence.save_failed"_key));
        return false;
    }
    setPersistenceErrorMessage(std::nullopt);
    return true;
}

Workspace VelmarStore::makeDefaultWorkspace() const {
    return {Uuid::random(), localizedText("workspace.default_name"_key), WorkspaceAccent::indigo, {}};
}

void VelmarStore::loadPersistentState() {
    if (!services_.repository || !services_.discoveryService) return;
    auto loaded = services_.repository->load();
    if (!loaded) return failLoad();
    if (*loaded) return applyPersistedState(**loaded);

    PersistedStateV5 state;
    state.didCompleteInitialDiscovery = true;
    state.applications = services_.discoveryService->discover(appLanguage_);
    PersistedWorkspaceRecord workspace{Uuid::random(), localizedText("workspace.default_name"_key),
                                       WorkspaceAccent::indigo, {}};
    for (const auto& application : state.applications)
        workspace.entries.push_back(
            {Uuid::random(), {PersistedWorkspaceEntryPayload::Application{application.id}}, {}, {}, {}});
    state.workspaces.push_back(std::move(workspace));
    if (!services_.repository->save(state)) return failLoad();
    applyPersistedState(state);
}

void VelmarStore::failLoad() {
    setLoadBlocked(true);
    setPersistenceErrorMessage(localizedText("store.persistence.load_failed"_key));
    publishWorkspaces({makeDefaultWorkspace()});
    publishApplications({});
    setSelectedWorkspaceID(workspaces_.front().id);
}

void VelmarStore::resetPersistentState() {
    // Offered only for a file that could not be read: a healthy file is never set aside.
    if (!services_.repository || !loadBlocked_) return;
    if (!services_.repository->quarantineCorruptFile()) {
        setPersistenceErrorMessage(localizedText("store.persistence.reset_failed"_key));
        return;
    }
    setPersistenceErrorMessage(std::nullopt);
    loadPersistentState();
}

void VelmarStore::dismissPersistenceError() {
    if (loadBlocked_) return;
    setPersistenceErrorMessage(std::nullopt);
}

void VelmarStore::applyPersistedState(const PersistedStateV5& state) {
    setLoadBlocked(false);
    didCompleteInitialDiscovery_ = state.didCompleteInitialDiscovery;
    pendingApplicationUninstall_ = state.pendingApplicationUninstall;

    auto lists = modelFromState(state);
    publishApplications(std::move(lists.applications));
    publishClones(std::move(lists.clones));
    publishWebsiteClones(std::move(lists.websiteClones));
    publishWorkspaces(std::move(lists.workspaces));

    bool defaultSaveFailed = false;
    if (workspaces_.empty()) {
        publishWorkspaces({makeDefaultWorkspace()});
        if (services_.repository) defaultSaveFailed = !commit(currentLists());
    }
    setSelectedWorkspaceID(workspaces_.front().id);
    cloneIDsRequiringOriginal_ = cloneIDsRequiringOriginalApplication(clones_, applications_);
    if (!defaultSaveFailed) setPersistenceErrorMessage(std::nullopt);
    refreshApplicationResolutions();
    resetApplicationResolutions();
    relocalizeApplicationNames();
    relocalizeCloneSourceApplications();
    relocalizeDefaultWorkspaceNames();
}

bool VelmarStore::isBusy() const {
    return persistenceErrorMessage_.has_value() || launchingWorkspaceID_.has_value() ||
           helper_->isShowingInstallationPrompt() || helper_->isAwaitingInstallation() ||
           !executingCloneDeletionPlanIDs_.empty();
}

// ---- Registered applications ----

std::optional<ApplicationResolution> VelmarStore::resolveApplication(const ApplicationDescriptor& application) {
    if (!services_.applicationResolver) return std::nullopt;
    auto resolution = services_.applicationResolver->resolve(application);
    if (!resolution) {
        recordApplicationMissing(application.id);
        return std::nullopt;
    }
    recordApplicationFound(application.id, resolution->url);
    return *resolution;
}

Expected<ApplicationResolution> VelmarStore::resolveSourceApplication(const Uuid& applicationID) {
    auto registered = std::ranges::find(applications_, applicationID, &ApplicationDescriptor::id);
    if (registered == applications_.end() || !services_.applicationResolver)
        return failure("the application is not available");
    auto resolution = services_.applicationResolver->resolve(*registered);
    if (!resolution) return unexpected(std::move(resolution).error());
    recordApplicationFound(applicationID, resolution->url);
    if (resolution->refreshedBookmarkData) {
        auto applications = applications_;
        auto& renewed = *std::ranges::find(applications, applicationID, &ApplicationDescriptor::id);
        renewed.locator = ApplicationLocator::securityScopedBookmark(*resolution->refreshedBookmarkData);
        if (commit({workspaces_, applications, clones_, websiteClones_})) publishApplications(std::move(applications));
    }
    return resolution;
}

void VelmarStore::resetApplicationResolutions() {
    resolveApplicationsTogether([this] {
        resolvedURLs_.clear();
        applicationIcons_.clear();
        unavailableApplicationIDs_.clear();
        announceApplicationResolutions();
        for (const auto& application : applications_) resolveApplication(application);
    });
}

void VelmarStore::resolveApplicationsTogether(const std::function<void()>& work) {
    ++resolutionBatchDepth_;
    work();
    if (--resolutionBatchDepth_ == 0 && std::exchange(resolutionsPending_, false)) emit applicationResolutionsChanged();
}

void VelmarStore::announceApplicationResolutions() {
    if (resolutionBatchDepth_ > 0)
        resolutionsPending_ = true;
    else
        emit applicationResolutionsChanged();
}

void VelmarStore::recordApplicationFound(const Uuid& id, const std::filesystem::path& url) {
    resolvedURLs_[id] = url;
    applicationIcons_[id] = applicationIconImage(url);
    unavailableApplicationIDs_.erase(id);
    announceApplicationResolutions();
}

void VelmarStore::recordApplicationMissing(const Uuid& id) {
    resolvedURLs_.erase(id);
    applicationIcons_.erase(id);
    unavailableApplicationIDs_.insert(id);
    announceApplicationResolutions();
}

void VelmarStore::markApplicationUnavailable(const Uuid& id) {
    if (unavailableApplicationIDs_.insert(id).second) announceApplicationResolutions();
}

bool VelmarStore::refreshApplicationResolutions(const std::optional<Uuid>& cloneID) {
    if (!services_.applicationResolver) return false;
    std::vector<Uuid> sourceIDs;
    for (const auto& clone : clones_)
        if ((!cloneID || clone.id == *cloneID) && std::ranges::find(sourceIDs, clone.sourceApplicationID) == sourceIDs.end())
            sourceIDs.push_back(clone.sourceApplicationID);

    auto applications = applications_;
    auto workspaces = workspaces_;
    std::vector<std::pair<Uuid, std::filesystem::path>> found;
    bool changed = false;
    for (const auto& id : sourceIDs) {
        auto registration = std::ranges::find(applications, id, &ApplicationDescriptor::id);
        if (registration == applications.end()) continue;
        auto resolution = services_.applicationResolver->resolve(*registration);
        if (!resolution || !resolution->currentRecord) continue;
        const auto& current = *resolution->currentRecord;
        // Another application now stands where this one was: it is not taken in.
        if (!equalIgnoringCase(current.bundleIdentifier, registration->bundleIdentifier)) continue;
        auto updated = *registration;
        updated.name = current.name;
        updated.version = current.version;
        if (resolution->refreshedBookmarkData)
            updated.locator = ApplicationLocator::securityScopedBookmark(*resolution->refreshedBookmarkData);
        found.emplace_back(id, resolution->url);
        if (updated == *registration) continue;
        *registration = updated;
        workspaces = updateApplicationEntries(std::move(workspaces), updated);
        changed = true;
    }
    // Nothing new to keep: the caches stay as the last full resolution left them.
    if (!changed) return false;
    if (!commit({workspaces, applications, clones_, websiteClones_})) return false;
    publishApplications(std::move(applications));
    publishWorkspaces(std::move(workspaces));
    resolveApplicationsTogether([&] {
        for (const auto& [id, url] : found) recordApplicationFound(id, url);
    });
    return true;
}

std::optional<std::filesystem::path> VelmarStore::applicationURLForLocalization(const ApplicationDescriptor& application) {
    if (auto cached = resolvedURLs_.find(application.id); cached != resolvedURLs_.end()) return cached->second;
    if (!services_.applicationResolver) return std::nullopt;
    auto resolution = services_.applicationResolver->resolve(application);
    if (!resolution) return std::nullopt;
    resolvedURLs_[application.id] = resolution->url;
    return resolution->url;
}

// Registered applications carry the name their bundle gives in the interface language, and
// so do their entries.
void VelmarStore::relocalizeApplicationNames() {
    if (applications_.empty() || !services_.displayNameResolver) return;
    auto applications = applications_;
    auto workspaces = workspaces_;
    bool renamed = false;
    for (auto& application : applications) {
        auto url = applicationURLForLocalization(application);
        if (!url) continue;
        auto name = services_.displayNameResolver->resolve(*url, appLanguage_);
        if (!name || name->empty() || *name == application.name) continue;
        application.name = *name;
        workspaces = updateApplicationEntries(std::move(workspaces), application);
        renamed = true;
    }
    if (!renamed || !commit({workspaces, applications, clones_, websiteClones_})) return;
    publishApplications(std::move(applications));
    publishWorkspaces(std::move(workspaces));
}

void VelmarStore::forgetApplicationState(const std::vector<ApplicationDescriptor>& applications) {
    auto registered = [&](const Uuid& id) { return std::ranges::find(applications, id, &ApplicationDescriptor::id) != applications.end(); };
    auto forgotten = std::erase_if(resolvedURLs_, [&](const auto& item) { return !registered(item.first); }) +
                     std::erase_if(applicationIcons_, [&](const auto& item) { return !registered(item.first); }) +
                     std::erase_if(unavailableApplicationIDs_, [&](const Uuid& id) { return !registered(id); });
    if (forgotten > 0) announceApplicationResolutions();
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
    auto workspaces = workspaces_;
    bool renamed = false;
    for (auto& workspace : workspaces) {
        if (workspace.name == name || std::ranges::find(defaultNames, workspace.name) == defaultNames.end()) continue;
        workspace.name = name;
        renamed = true;
    }
    if (renamed && commit({workspaces, applications_, clones_, websiteClones_})) publishWorkspaces(std::move(workspaces));
}

void VelmarStore::publishAppendedEntries(std::vector<Workspace> workspaces, std::size_t workspaceRow) {
    int row = int(workspaceRow);
    int first = int(workspaces_[workspaceRow].entries.size());
    int last = int(workspaces[workspaceRow].entries.size()) - 1;
    if (last < first) return publishWorkspaces(std::move(workspaces));
    emit entriesAboutToBeInserted(row, first, last);
    publishWorkspaces(std::move(workspaces));
    emit entriesInserted(row, first, last);
}

// ---- Workspaces ----

std::vector<Workspace>::iterator VelmarStore::findWorkspace(std::vector<Workspace>& workspaces, const Uuid& id) {
    return std::ranges::find(workspaces, id, &Workspace::id);
}

std::optional<Workspace> VelmarStore::workspace(const std::optional<Uuid>& id) const {
    if (!id) return std::nullopt;
    auto found = std::ranges::find(workspaces_, *id, &Workspace::id);
    if (found == workspaces_.end()) return std::nullopt;
    return *found;
}

std::optional<Workspace> VelmarStore::firstWorkspace() const {
    if (workspaces_.empty()) return std::nullopt;
    return workspaces_.front();
}

bool VelmarStore::isFirstWorkspace(const Uuid& id) const { return !workspaces_.empty() && workspaces_.front().id == id; }

void VelmarStore::selectWorkspace(const Uuid& id) {
    if (workspace(id)) setSelectedWorkspaceID(id);
}

bool VelmarStore::moveWorkspaceToFront(const Uuid& id) {
    auto workspaces = workspaces_;
    auto found = findWorkspace(workspaces, id);
    if (found == workspaces.end()) return false;
    if (found != workspaces.begin()) {
        int from = int(found - workspaces.begin());
        std::rotate(workspaces.begin(), found, found + 1);
        if (!commit({workspaces, applications_, clones_, websiteClones_})) return false;
        publishWorkspaces(std::move(workspaces));
        emit workspaceMoved(from, 0);
    }
    setSelectedWorkspaceID(id);
    return true;
}

std::optional<Workspace> VelmarStore::createWorkspace(const std::string& name, WorkspaceAccent accent) {
    auto trimmed = trimmedPrefix(name, workspaceNameLimit);
    if (trimmed.empty()) return std::nullopt;
    Workspace created{Uuid::random(), trimmed, accent, {}};
    auto workspaces = workspaces_;
    workspaces.push_back(created);
    if (!commit({workspaces, applications_, clones_, websiteClones_})) return std::nullopt;
    int row = int(workspaces_.size());
    emit workspacesAboutToBeInserted(row, row);
    publishWorkspaces(std::move(workspaces));
    emit workspacesInserted(row, row);
    setSelectedWorkspaceID(created.id);
    setToastMessage(std::nullopt);
    return created;
}

bool VelmarStore::renameWorkspace(const Uuid& id, const std::string& name) {
    auto trimmed = trimmedPrefix(name, workspaceNameLimit);
    if (trimmed.empty()) return false;
    auto workspaces = workspaces_;
    auto found = findWorkspace(workspaces, id);
    if (found == workspaces.end()) return false;
    found->name = trimmed;
    if (!commit({workspaces, applications_, clones_, websiteClones_})) return false;
    publishWorkspaces(std::move(workspaces));
    return true;
}

bool VelmarStore::removeWorkspace(const Uuid& id) {
    if (workspaces_.size() < 2) return false;
    auto workspaces = workspaces_;
    auto found = findWorkspace(workspaces, id);
    if (found == workspaces.end()) return false;
    auto index = std::size_t(found - workspaces.begin());
    workspaces.erase(found);
    auto applications =
        services_.repository ? pruneUnreferencedApplications(applications_, workspaces, clones_) : applications_;
    auto selection = selectedWorkspaceID_;
    if (selection == id) selection = workspaces[std::min(index, workspaces.size() - 1)].id;
    if (!commit({workspaces, applications, clones_, websiteClones_})) return false;
    emit workspaceAboutToBeRemoved(int(index));
    publishWorkspaces(std::move(workspaces));
    emit workspaceRemoved(int(index));
    publishApplications(applications);
    setSelectedWorkspaceID(selection);
    forgetApplicationState(applications);
    return true;
}

// ---- Entries ----

bool VelmarStore::addClonesToWorkspace(const std::vector<Uuid>& cloneIDs, const Uuid& workspaceID) {
    if (cloneIDs.empty()) return false;
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    std::unordered_set<Uuid> collected;
    for (const auto& entry : target->entries)
        if (entry.kind == WorkspaceEntryKind::clone && entry.referenceID) collected.insert(*entry.referenceID);
    std::vector<WorkspaceEntry> added;
    for (const auto& cloneID : cloneIDs) {
        if (!collected.insert(cloneID).second) continue;
        auto clone = std::ranges::find(clones_, cloneID, &CloneProfile::id);
        if (clone == clones_.end()) return false;
        auto source = std::ranges::find(applications_, clone->sourceApplicationID, &ApplicationDescriptor::id);
        if (source == applications_.end()) return false;
        added.push_back(makeCloneEntry(*clone, &*source));
    }
    if (added.empty()) return true;
    std::ranges::move(added, std::back_inserter(target->entries));
    auto row = std::size_t(target - workspaces.begin());
    if (!commit({workspaces, applications_, clones_, websiteClones_})) return false;
    publishAppendedEntries(std::move(workspaces), row);
    setToastMessage(std::nullopt);
    return true;
}

Expected<void, VelmarStore::WebsiteCloneError> VelmarStore::addWebsiteClonesToWorkspace(
    const std::vector<Uuid>& websiteCloneIDs, const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return unexpected(WebsiteCloneError::profileNotFound);
    std::unordered_set<Uuid> collected;
    for (const auto& entry : target->entries)
        if (entry.kind == WorkspaceEntryKind::websiteClone && entry.referenceID) collected.insert(*entry.referenceID);
    std::vector<WorkspaceEntry> added;
    for (const auto& id : websiteCloneIDs) {
        auto profile = std::ranges::find(websiteClones_, id, &WebsiteCloneProfile::id);
        if (profile == websiteClones_.end() || profile->installationState != WebsiteCloneInstallationState::ready)
            return unexpected(WebsiteCloneError::profileNotFound);
        if (collected.insert(id).second) added.push_back(makeWebsiteCloneEntry(*profile));
    }
    if (added.empty()) return {};
    std::ranges::move(added, std::back_inserter(target->entries));
    auto row = std::size_t(target - workspaces.begin());
    if (!commit({workspaces, applications_, clones_, websiteClones_}))
        return unexpected(WebsiteCloneError::persistenceFailed);
    publishAppendedEntries(std::move(workspaces), row);
    return {};
}

bool VelmarStore::removeEntryAndPruneApplications(const Uuid& entryID, const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    auto entry = std::ranges::find(target->entries, entryID, &WorkspaceEntry::id);
    if (entry == target->entries.end()) return false;
    int workspaceRow = int(target - workspaces.begin());
    int row = int(entry - target->entries.begin());
    target->entries.erase(entry);
    auto applications = pruneUnreferencedApplications(applications_, workspaces, clones_);
    if (!commit({workspaces, applications, clones_, websiteClones_})) return false;
    emit entryAboutToBeRemoved(workspaceRow, row);
    publishWorkspaces(std::move(workspaces));
    emit entryRemoved(workspaceRow, row);
    publishApplications(applications);
    forgetApplicationState(applications);
    setToastMessage(std::nullopt);
    return true;
}

bool VelmarStore::moveWorkspaceEntry(const Uuid& draggedID, const Uuid& targetID, const Uuid& workspaceID) {
    if (draggedID == targetID) return false;
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    auto& entries = target->entries;
    auto from = std::ranges::find(entries, draggedID, &WorkspaceEntry::id);
    auto to = std::ranges::find(entries, targetID, &WorkspaceEntry::id);
    if (from == entries.end() || to == entries.end()) return false;
    auto fromIndex = from - entries.begin();
    auto toIndex = to - entries.begin();
    int workspaceRow = int(target - workspaces.begin());
    auto dragged = std::move(*from);
    entries.erase(from);
    entries.insert(entries.begin() + toIndex, std::move(dragged));
    if (!commit({workspaces, applications_, clones_, websiteClones_})) return false;
    publishWorkspaces(std::move(workspaces));
    emit entryMoved(workspaceRow, int(fromIndex), int(toIndex));
    return true;
}

bool VelmarStore::updateEntryNote(const std::string& note, const Uuid& entryID, const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return false;
    auto entry = std::ranges::find(target->entries, entryID, &WorkspaceEntry::id);
    if (entry == target->entries.end()) return false;
    auto trimmed = trimmedPrefix(note, noteLimit);
    entry->note = trimmed.empty() ? std::nullopt : std::optional(trimmed);
    if (!commit({workspaces, applications_, clones_, websiteClones_})) return false;
    publishWorkspaces(std::move(workspaces));
    return true;
}

// ---- Application entries ----

std::pair<int, int> VelmarStore::importApplications(const std::vector<PersistedApplicationRecord>& records,
                                                    const Uuid& workspaceID) {
    auto workspaces = workspaces_;
    auto target = findWorkspace(workspaces, workspaceID);
    if (target == workspaces.end()) return {0, 0};
    auto applications = applications_;
    int added = 0;
    int skipped = 0;
    for (const auto& record : records) {
        auto registered = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
            return equalIgnoringCase(application.bundleIdentifier, record.bundleIdentifier);
        });
        if (registered != applications.end()) {
            registered->name = record.name;
            registered->bundleIdentifier = record.bundleIdentifier;
            registered->version = record.version;
        } else {
            registered = applications.insert(applications.end(), makeApplicationDescriptor(record));
        }
        bool present = std::ranges::any_of(target->entries, [&](const WorkspaceEntry& entry) {
            return entry.kind == WorkspaceEntryKind::originalApplication && entry.referenceID == registered->id;
        });
        if (present) {
            ++skipped;
        } else {
            target->entries.push_back(makeApplicationEntry(*registered));
            ++added;
        }
    }
    auto clones = relinkCloneSourceApplications(clones_, applications);
    auto row = std::size_t(target - workspaces.begin());
    if (!commit({workspaces, applications, clones, websiteClones_})) return {0, 0};
    publishAppendedEntries(std::move(workspaces), row);
    publishApplications(std::move(applications));
    publishClones(std::move(clones));
    cloneIDsRequiringOriginal_ = cloneIDsRequiringOriginalApplication(clones_, applications_);
    resolveApplicationsTogether([this] {
        for (const auto& application : applications_) resolveApplication(application);
    });
    relocalizeApplicationNames();
    setToastMessage(localizedText("toast.application_import_result"_key, {added, skipped}));
    return {added, skipped};
}

Expected<bool> VelmarStore::relocateApplication(const Uuid& entryID) {
    std::optional<Uuid> referenceID;
    for (const auto& workspace : workspaces_) {
        auto entry = std::ranges::find(workspace.entries, entryID, &WorkspaceEntry::id);
        if (entry != workspace.entries.end()) {
            referenceID = entry->referenceID;
            break;
        }
    }
    if (!referenceID) return false;
    auto registered = std::ranges::find(applications_, *referenceID, &ApplicationDescriptor::id);
    if (registered == applications_.end() || !services_.applicationAccessService) return false;

    auto chosen = services_.applicationAccessService->chooseReplacementApplication(registered->bundleIdentifier);
    if (!chosen) return unexpected(chosen.error());
    if (!*chosen) return false;

    // The dialog was modal: the list may have changed while it was open, so the
    // registration is found again by its id.
    auto applications = applications_;
    auto current = std::ranges::find(applications, *referenceID, &ApplicationDescriptor::id);
    if (current == applications.end()) return false;
    const auto& record = **chosen;
    current->name = record.name;
    current->bundleIdentifier = record.bundleIdentifier;
    current->version = record.version;
    current->locator = record.locator;
    auto relinked = *current;
    auto workspaces = updateApplicationEntries(workspaces_, relinked);
    if (!commit({workspaces, applications, clones_, websiteClones_})) return false;
    publishApplications(std::move(applications));
    publishWorkspaces(std::move(workspaces));
    resolveApplication(relinked);
    relocalizeApplicationNames();
    return true;
}

void VelmarStore::revealEntryApplicationInFinder(const Uuid& entryID) {
    std::optional<Uuid> referenceID;
    for (const auto& workspace : workspaces_)
        for (const auto& entry : workspace.entries)
            if (!referenceID && entry.id == entryID && entry.kind == WorkspaceEntryKind::originalApplication)
                referenceID = entry.referenceID;
    auto registered = referenceID ? std::ranges::find(applications_, *referenceID, &ApplicationDescriptor::id)
                                  : applications_.end();
    auto resolution = registered != applications_.end() ? resolveApplication(*registered) : std::nullopt;
    if (!resolution) {
        setToastMessage(localizedText("toast.application_unavailable"_key));
        return;
    }
    if (services_.entryLaunchService) services_.entryLaunchService->revealInFinder(resolution->url);
}

}  // namespace velmar::app
