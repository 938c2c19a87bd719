#pragma once

#include <QObject>
#include <chrono>
#include <map>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/catalog/ApplicationLocalizedDisplayNameResolving.h"
#include "app/helperclient/HelperClient.h"
#include "app/helperclient/HelperClientError.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/model/ApplicationDescriptor.h"
#include "app/model/ApplicationUninstallSelection.h"
#include "app/model/CloneProfile.h"
#include "app/model/PendingApplicationUninstall.h"
#include "app/model/TextFormat.h"
#include "app/model/TextKey.h"
#include "app/model/Workspace.h"
#include "app/model/Toast.h"
#include "app/uninstall/ApplicationUninstallPrivacyAccessGuide.h"
#include "app/uninstall/ApplicationUninstallState.h"
#include "app/uninstall/PackageRemoval.h"
#include "app/uninstall/UserSelectedApplicationUninstall.h"
#include "helper/protocol/UninstallMessages.h"

namespace velmar::app {

// The model an uninstall leaves, built on copies of the published lists and published once
// it is saved.
struct ApplicationUninstallSettlement {
    std::vector<Workspace> workspaces;
    std::vector<ApplicationDescriptor> applications;
    std::vector<Uuid> cloneIDsRequiringOriginal;
    // Registrations whose original-application entries go.
    std::unordered_set<Uuid> removedApplicationIDs;
    // The registration that now points at the remaining copy, and where that copy is.
    std::optional<std::pair<Uuid, std::filesystem::path>> relinkedLocation;
};

// What the uninstall needs of the rest of the store: the registrations, clones and
// workspaces an uninstall changes, the state file its record is saved in, and whether the
// daemon can inspect a hand-picked application.
class ApplicationUninstallStoreSiblings {
public:
    virtual ~ApplicationUninstallStoreSiblings() = default;
    virtual const std::vector<ApplicationDescriptor>& registeredApplications() const = 0;
    virtual const std::vector<CloneProfile>& cloneProfiles() const = 0;
    virtual const std::vector<Workspace>& currentWorkspaces() const = 0;
    virtual const std::vector<Uuid>& cloneIDsAwaitingOriginalApplication() const = 0;
    // Where a registration was last found; none when it was not.
    virtual std::optional<std::filesystem::path> resolvedApplicationLocation(const Uuid& applicationID) const = 0;
    // Writes the state with these workspaces and registrations, and the uninstall record as
    // the uninstall holds it now; false (with the save-failure text set) when the file was
    // not written.
    virtual bool commitUninstallState(const std::vector<Workspace>& workspaces,
                                      const std::vector<ApplicationDescriptor>& applications) = 0;
    // Publishes a saved settlement: entries, workspaces, registrations and their locations.
    virtual void publishUninstallSettlement(ApplicationUninstallSettlement settlement) = 0;
    // The daemon: whether it offers uninstalling (a hand-picked application too), its
    // installation prompt, and taking one of its errors into the store (true when it has to
    // be installed again).
    virtual bool isApplicationUninstallAvailable() const = 0;
    virtual bool isUserSelectedApplicationUninstallAvailable() const = 0;
    virtual void showHelperInstallationPrompt() = 0;
    virtual bool applyHelperError(const HelperClientError& error, bool showPrompt) = 0;
    // Texts in the interface language, "{appName}" filled in.
    virtual std::string localizedText(TextKey key, const TextArguments& arguments) const = 0;
    virtual void setToast(std::optional<Toast> toast) = 0;
    // The desktop: a bundle opened (or brought forward), a file shown in the file manager;
    // false without the service or when it failed.
    virtual QCoro::Task<bool> openApplicationBundle(std::filesystem::path url) = 0;
    // Its windows asked to close, as the desktop closes a program, and a while given for the
    // processes that have them to end: false while one still runs (it may be asking the user
    // about unsaved work); true when none is left or none had a window.
    virtual QCoro::Task<bool> closeApplicationWindows(std::filesystem::path url) = 0;
    virtual bool revealInFileManager(const std::filesystem::path& url) = 0;
};

// Application uninstall: the installed applications offered for it with their sizes, the
// inspection of the one chosen into the daemon's plan, the items the user keeps selected,
// quitting the application and executing the plan, its settlement once the daemon removed it
// (the record kept in the state file meanwhile), and the Full Disk Access recheck. Every
// failure is one published text; nothing is thrown to the screens. The names follow the
// interface language; nothing but the record is saved. The candidates, the plan's items and
// the residual results are announced row by row around each change, then as a whole. Lives
// on the main thread, a child of the store.
class ApplicationUninstallStore final : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<InstalledApplicationCatalogServing> installedApplicationCatalog{};
        std::shared_ptr<ApplicationLocalizedDisplayNameResolving> displayNameResolver{};
        std::function<AppLanguage()> interfaceLanguage{};
        std::shared_ptr<HelperClient> helperClient{};  // none: nothing is inspected or executed
        std::shared_ptr<UserSelectedApplicationUninstallServing> userSelectedApplicationUninstall{};  // none: the default
        std::shared_ptr<ApplicationUninstallPrivacyAccessGuiding> privacyAccessGuide{};  // none: the default
        // The package system's removal of a system entry's program; none: it cannot be removed.
        std::shared_ptr<PackageRemoving> packageRemoval{};
        // The entries of the home a system entry's program names (".viminfo"), read off the main
        // thread and handed to the daemon; none: not read.
        std::function<std::vector<std::string>(std::filesystem::path)> programHomeFiles{};
        // Tells when the application folders change: a list on screen follows; none: it follows
        // only a new scan.
        std::shared_ptr<InstalledApplicationsWatching> installedApplicationsWatcher{};
    };

    ApplicationUninstallStore(ApplicationUninstallStoreSiblings& siblings, Services services, QObject* parent);
    ~ApplicationUninstallStore() override;

    // The installed applications offered for it, the inspection of the one chosen, and that
    // application's name in the interface language.
    const std::vector<InstalledApplicationCandidate>& applicationUninstallCandidates() const { return candidates_; }
    void setApplicationUninstallCandidates(std::vector<InstalledApplicationCandidate> candidates);
    const std::optional<protocol::InspectApplicationUninstallResponse>& applicationUninstallInspection() const {
        return inspection_;
    }
    // The items of the inspection's plan, as its list shows them; empty without one.
    const std::vector<protocol::ApplicationUninstallPlanItem>& applicationUninstallPlanItems() const { return planItems_; }
    // The only way a plan is published: with its selection, the catalog candidate it names
    // as the target when there is none yet, and its name in the interface language.
    void setApplicationUninstallInspection(std::optional<protocol::InspectApplicationUninstallResponse> inspection,
                                           ApplicationUninstallSelection selection = {});
    const std::optional<std::string>& applicationUninstallLocalizedDisplayName() const { return localizedDisplayName_; }
    const ApplicationUninstallSelection& selectedApplicationUninstallItemIDs() const { return selection_; }
    bool isInspectingApplicationUninstall() const { return inspecting_; }
    bool isQuittingApplicationForUninstall() const { return quitting_; }
    bool isExecutingApplicationUninstall() const { return executing_; }
    bool isBusy() const { return inspecting_ || quitting_ || executing_; }
    const std::optional<std::string>& applicationUninstallErrorMessage() const { return errorMessage_; }
    bool isApplicationUninstallAvailable() const { return siblings_.isApplicationUninstallAvailable(); }
    bool isUserSelectedApplicationUninstallAvailable() const {
        return siblings_.isUserSelectedApplicationUninstallAvailable();
    }

    // The packages removing the inspected system entry's program takes; none for a bundle of its
    // own or one no package installed.
    const std::optional<ApplicationUninstallPackageSet>& applicationUninstallPackageSet() const { return packageSet_; }
    // The other installed applications that removal takes away: those whose entry's package is
    // one of the packages it removes, by their names, sorted. Changes with the package set.
    std::vector<std::string> applicationsRemovedAlong() const;
    // Why the uninstall can remove nothing from here: the package system cannot be reached, or
    // removing the program would take a package the system or other installed software needs
    // (the program goes first, everything else once it is gone). None where it can.
    std::optional<std::string> applicationUninstallNoRemovalReason() const;
    // What removing the inspected program takes from the disk with the packages the sheet names:
    // its bundle and the program's packages, or the whole set once the package system told it;
    // none where a size is unknown.
    std::optional<std::uint64_t> applicationUninstallRemovalByteCount() const;

    // What the last execution left in place (the application excepted), each item's plan path
    // and the application they belong to; the three change together.
    const std::vector<ApplicationUninstallItemResult>& applicationUninstallResidualItems() const { return residualItems_; }
    const std::map<std::string, std::string>& applicationUninstallResidualPaths() const { return residualPaths_; }
    const std::optional<std::string>& applicationUninstallResidualBundleIdentifier() const {
        return residualBundleIdentifier_;
    }
    // An empty list clears them; the paths come from the plan on screen.
    void setApplicationUninstallResidualResults(std::vector<ApplicationUninstallItemResult> results);
    // The residual panel's dismissal: the results and the error message they came with go.
    void dismissApplicationUninstallResiduals();

    // The scan of the installed applications. Without `forceRefresh` a loaded list stays and a
    // running scan is awaited; with it a new scan replaces a running one. Ends once the scan's
    // list is published, or the scan was abandoned. Past the time-out the state reads
    // `timedOut` and the scan goes on.
    QCoro::Task<> loadApplicationUninstallCandidates(bool forceRefresh = false);
    // The application folders changed: a list already published is read again and takes in
    // what came and went, the rows of the bundles still there kept as they are (their names and
    // sizes), with no load state shown; a scan running or no list yet reads them anyway.
    QCoro::Task<> followInstalledApplications();
    void setApplicationUninstallCandidateLoadTimeout(std::chrono::milliseconds timeout) { loadTimeout_ = timeout; }
    void cancelApplicationUninstallCandidateEnrichment();

    // Inspection: the daemon's plan for one application, from the list, picked in the open
    // dialog or dropped. Only the newest attempt publishes anything; true when it published
    // a plan.
    QCoro::Task<bool> inspectApplicationUninstallTarget(ApplicationUninstallTargetContext target);
    // `planID` given: only while that plan is on screen.
    void dismissApplicationUninstallInspection(std::optional<Uuid> planID = std::nullopt);
    QCoro::Task<bool> selectApplicationUninstallCandidate(Uuid candidateID);
    QCoro::Task<> acceptApplicationURLsForUninstall(std::vector<std::filesystem::path> urls);
    QCoro::Task<> inspectUserSelectedApplication();
    QCoro::Task<> inspectUserSelectedTarget(UserSelectedApplicationUninstallTarget target);
    bool canInspectUserSelectedApplication();
    std::string userSelectedApplicationErrorMessage(std::optional<UserSelectedApplicationUninstallError> error) const;
    // The application of the residual results is listed, and is inspected again.
    bool isResidualApplicationListed() const;
    QCoro::Task<bool> reselectResidualApplication();

    // The selection: one item, or a group's box; the application itself stays selected.
    void setApplicationUninstallItemSelection(const std::string& itemID, bool selected);
    void applyApplicationUninstallItemSelection(const std::vector<ApplicationUninstallPlanItem>& groupItems);
    // The target inspected again, the selection carried over by kind and path.
    QCoro::Task<bool> refreshApplicationUninstallInspection();

    // Quitting the inspected application through the daemon, then inspecting it again.
    QCoro::Task<bool> quitApplicationForUninstall();
    // Why the plan cannot be executed now, told as an execution would tell it (clones kept, an
    // item needing Full Disk Access, a program that may still run); false then, true where
    // nothing stands in its way.
    bool explainApplicationUninstallRefusal();
    // Quits the application, records the uninstall, has the daemon remove the plan's
    // application and selected items, and settles the store; true when the application went.
    QCoro::Task<bool> executeApplicationUninstall();
    // Before the removal's last confirmation: the package system asked again what removing the
    // program's packages takes, unless it told already (it may have come up since the sheet
    // opened). False, with the reason told, when nothing can remove them from here.
    QCoro::Task<bool> confirmApplicationUninstallPackages();
    // Before the removal's last confirmation too: where the plan says a process runs that may be
    // the program and cannot be told apart, the daemon is asked again; while it still may run,
    // the user is told to quit it first and the answer is false.
    QCoro::Task<bool> confirmApplicationNotPossiblyRunning();

    // Texts of the uninstall, and the guard against removing an application that has clones.
    std::string applicationUninstallText(TextKey key, const TextArguments& arguments = {}) const;
    std::vector<CloneProfile> clonesOfApplication(const std::string& bundleIdentifier) const;
    bool requireNoRetainedClones(const std::string& bundleIdentifier);

    // The rows' actions: an item or a candidate shown in the file manager, a candidate opened.
    void revealApplicationUninstallItem(const std::string& itemID);
    QCoro::Task<bool> launchUninstallCandidate(Uuid candidateID);
    void revealApplicationUninstallCandidate(Uuid candidateID);
    // A residual item shown in the file manager by its recorded path; nothing without one.
    void revealApplicationUninstallResidualItem(const std::string& itemID);
    // The candidates in order, each named as its bundle names itself in `language` where the
    // resolver finds a name.
    static std::vector<InstalledApplicationCandidate> localizeApplicationUninstallCandidates(
        std::vector<InstalledApplicationCandidate> candidates, ApplicationLocalizedDisplayNameResolving& names,
        AppLanguage language);
    ApplicationUninstallCandidateLoadState applicationUninstallCandidateLoadState() const { return loadState_; }
    bool isCalculatingApplicationUninstallCandidateSizes() const { return calculatingSizes_; }
    // Publishes a list as the scanned candidates, named in the interface language and sorted
    // when `localize`; the size count of the list it replaces is dropped.
    void publishApplicationUninstallCandidates(std::vector<InstalledApplicationCandidate> candidates, bool localize);
    // Counts the sizes of `candidates` off the main thread and takes them in only while the
    // published list holds exactly `expectedIDs` (none: the ids of `candidates`). Each size
    // that arrives changes its candidate's row.
    void calculateApplicationUninstallCandidateSizes(std::vector<InstalledApplicationCandidate> candidates,
                                                     std::optional<std::unordered_set<Uuid>> expectedIDs = std::nullopt);
    // The new list with the sizes the earlier one knew, for the same bundle under the same
    // bundle identifier (in any case); a size the new list has is kept.
    static std::vector<InstalledApplicationCandidate> knownApplicationUninstallCandidateSizes(
        std::vector<InstalledApplicationCandidate> candidates, const std::vector<InstalledApplicationCandidate>& earlier);
    // The new list with the rows of the earlier one for the bundles still there (the same bundle
    // under the same bundle identifier): their ids, and their names and sizes where the bundle is
    // as it was, so that only what came, went or changed changes on screen.
    static std::vector<InstalledApplicationCandidate> keptApplicationUninstallCandidateRows(
        std::vector<InstalledApplicationCandidate> candidates, const std::vector<InstalledApplicationCandidate>& earlier);

    // Settling an uninstall. The record is saved before the daemon removes anything and
    // cleared once the store agrees with the disk: a bundle still in place only clears it; a
    // removed one goes from the registrations and workspaces, or is relinked to another copy
    // of the same application. A failed save changes nothing but the save-failure text.
    const std::optional<PendingApplicationUninstall>& pendingApplicationUninstall() const { return pendingRecord_; }
    QCoro::Task<> finishPendingApplicationUninstall();
    QCoro::Task<bool> completeApplicationUninstall(PendingApplicationUninstall record);
    bool clearPendingApplicationUninstall();
    // The registration an uninstall of `candidate` refers to, else the candidate's own id.
    Uuid uninstallTargetApplicationID(const InstalledApplicationCandidate& candidate) const;
    // Same bundle identifier (in any case) and found at the candidate's location.
    bool applicationMatchesUninstallCandidate(const ApplicationDescriptor& application,
                                              const InstalledApplicationCandidate& candidate) const;

    // Full Disk Access: the plan that waited for it is inspected again when the user comes
    // back, once; a hand-picked target is inspected again once a new daemon can do it.
    const std::optional<ApplicationUninstallTargetContext>& applicationUninstallTargetContext() const {
        return targetContext_;
    }
    void setApplicationUninstallTargetContext(std::optional<ApplicationUninstallTargetContext> context);
    const std::optional<ApplicationUninstallAuthorizationFeedback>& applicationUninstallAuthorizationFeedback() const {
        return authorizationFeedback_;
    }
    void setApplicationUninstallAuthorizationFeedback(std::optional<ApplicationUninstallAuthorizationFeedback> feedback);
    const std::optional<ApplicationUninstallPermissionRefreshContext>& pendingApplicationUninstallPermissionRefresh() const {
        return pendingPermissionRefresh_;
    }
    void setPendingApplicationUninstallPermissionRefresh(std::optional<ApplicationUninstallPermissionRefreshContext> context) {
        pendingPermissionRefresh_ = std::move(context);
    }
    ApplicationUninstallPrivacyAccessGuiding& applicationUninstallPrivacyAccessGuide() { return *services_.privacyAccessGuide; }
    bool openApplicationUninstallPrivacySettings();
    QCoro::Task<> resumeApplicationUninstallAfterPermissionGrant();
    QCoro::Task<> reinspectApplicationUninstallTarget();

    // For the rest of the store: the record a load read from the state file, and the names
    // after a change of the interface language.
    void takeLoadedPendingApplicationUninstall(std::optional<PendingApplicationUninstall> record) {
        pendingRecord_ = std::move(record);
    }
    void relocalizeApplicationUninstallNames();

signals:
    void applicationUninstallCandidatesAboutToBeInserted(int first, int last);
    void applicationUninstallCandidatesInserted(int first, int last);
    void applicationUninstallCandidateAboutToBeRemoved(int row);
    void applicationUninstallCandidateRemoved(int row);
    void applicationUninstallCandidateMoved(int from, int to);
    void applicationUninstallCandidateChanged(int row);
    void applicationUninstallCandidatesChanged();
    void applicationUninstallPlanItemsAboutToBeInserted(int first, int last);
    void applicationUninstallPlanItemsInserted(int first, int last);
    void applicationUninstallPlanItemAboutToBeRemoved(int row);
    void applicationUninstallPlanItemRemoved(int row);
    void applicationUninstallPlanItemMoved(int from, int to);
    void applicationUninstallPlanItemChanged(int row);
    void applicationUninstallResidualItemsAboutToBeInserted(int first, int last);
    void applicationUninstallResidualItemsInserted(int first, int last);
    void applicationUninstallResidualItemAboutToBeRemoved(int row);
    void applicationUninstallResidualItemRemoved(int row);
    void applicationUninstallResidualItemMoved(int from, int to);
    void applicationUninstallResidualItemChanged(int row);
    void applicationUninstallResidualResultsChanged();
    void applicationUninstallInspectionChanged();
    void selectedApplicationUninstallItemIDsChanged();
    void inspectingApplicationUninstallChanged();
    void quittingApplicationForUninstallChanged();
    void executingApplicationUninstallChanged();
    void applicationUninstallErrorMessageChanged();
    // The scan a caller awaits was published or abandoned.
    void applicationUninstallCandidateScanEnded();
    void applicationUninstallLocalizedDisplayNameChanged();
    void applicationUninstallCandidateLoadStateChanged();
    void calculatingApplicationUninstallCandidateSizesChanged();
    void applicationUninstallTargetContextChanged();
    void applicationUninstallPackageSetChanged();
    void applicationUninstallAuthorizationFeedbackChanged();

private:
    enum class InspectionOutcome { published, failed, superseded };
    // What an execution works on, taken once at its start.
    struct ExecutionSnapshot {
        protocol::InspectApplicationUninstallResponse plan;
        std::vector<std::string> selectedItemIDs;  // in plan order
        InstalledApplicationCandidate candidate;
    };

    AppLanguage language() const { return services_.interfaceLanguage ? services_.interfaceLanguage() : AppLanguage::system; }
    void setApplicationUninstallLocalizedDisplayName(std::optional<std::string> name);
    void setCalculatingApplicationUninstallCandidateSizes(bool calculating);
    void setApplicationUninstallCandidateLoadState(ApplicationUninstallCandidateLoadState state);
    void setApplicationUninstallErrorMessage(std::optional<std::string> message);
    void setApplicationUninstallErrorText(TextKey key) { setApplicationUninstallErrorMessage(applicationUninstallText(key)); }
    void clearApplicationUninstallErrorUnlessResidual();
    void setSelectedApplicationUninstallItemIDs(ApplicationUninstallSelection selection);
    void setInspectingApplicationUninstall(bool inspecting);
    void setQuittingApplicationForUninstall(bool quitting);
    void setExecutingApplicationUninstall(bool executing);
    void startApplicationUninstallCandidateScan();
    QCoro::Task<> runApplicationUninstallCandidateScan(Uuid scanID, double startUptime);
    void completeApplicationUninstallCandidateLoad(std::vector<InstalledApplicationCandidate> scanned, double startUptime);
    void applicationUninstallCandidateLoadDidTimeOut(Uuid scanID);
    QCoro::Task<> startApplicationUninstallCandidateLocalization(std::vector<InstalledApplicationCandidate> candidates);
    QCoro::Task<InspectionOutcome> runApplicationUninstallInspection(ApplicationUninstallTargetContext target);
    // The target of an inspection that cannot start yet, without a plan of another application.
    void aimApplicationUninstallAt(const ApplicationUninstallTargetContext& target);
    QCoro::Task<InspectionOutcome> requestApplicationUninstallPlan(ApplicationUninstallTargetContext target, Uuid generation,
                                                                   std::optional<Uuid> operationID);
    InspectionOutcome failApplicationUninstallInspection(const HelperClientError* helperError,
                                                         std::optional<UserSelectedApplicationUninstallError> selectionError,
                                                         bool userSelected, Uuid generation);
    void finishApplicationUninstallInspection(const Uuid& generation);
    std::optional<ExecutionSnapshot> checkApplicationUninstallExecution();
    // "Quit Thunderbird first": the inspected program may run, and no quit of ours reaches it.
    void tellApplicationPossiblyRunning();
    QCoro::Task<bool> runApplicationUninstallExecution(ExecutionSnapshot snapshot);
    // The quit the desktop does: the windows asked to close first, so that the program can save
    // or ask; then the daemon ends what is left of the program's own processes. False, with the
    // reason told, while it runs on.
    QCoro::Task<bool> quitApplication(Uuid planID, std::filesystem::path application);
    QCoro::Task<bool> settleApplicationUninstallExecution(ExecutionSnapshot snapshot, PendingApplicationUninstall record,
                                                          protocol::ExecuteApplicationUninstallResponse response);
    bool recordPendingApplicationUninstall(const PendingApplicationUninstall& record);
    // The packages of a system entry's program removed through its package system, no more than
    // the set the user was shown; false, with the reason told, when they were not.
    QCoro::Task<bool> removeApplicationPackage(InstalledApplicationCandidate candidate);
    // Asks the package system what removing the inspected program's packages takes, once per
    // application inspected.
    void refreshApplicationUninstallPackageSet();
    QCoro::Task<> previewApplicationUninstallPackages(InstalledApplicationCandidate candidate);
    void setApplicationUninstallPackageSet(std::optional<ApplicationUninstallPackageSet> packageSet);
    // Says that no package system can remove the packages from here, and what to do.
    void tellUnreachablePackageSystem(PackageRemovalOutcome outcome, const std::vector<std::string>& packages);
    // The residual paths are read from `plan` (none: no paths, no application).
    void publishApplicationUninstallResiduals(std::vector<ApplicationUninstallItemResult> results,
                                              const protocol::InspectApplicationUninstallResponse* plan);
    QCoro::Task<> countApplicationUninstallCandidateSizes(std::vector<InstalledApplicationCandidate> candidates,
                                                          std::unordered_set<Uuid> expectedIDs, int generation);
    void relinkUninstalledApplication(const PendingApplicationUninstall& record,
                                      const InstalledApplicationCandidate& remainingCopy,
                                      ApplicationUninstallSettlement& settlement) const;
    void removeUninstalledApplicationFromWorkspaces(const PendingApplicationUninstall& record,
                                                    ApplicationUninstallSettlement& settlement) const;

    ApplicationUninstallStoreSiblings& siblings_;
    Services services_;
    std::optional<PendingApplicationUninstall> pendingRecord_;
    std::vector<InstalledApplicationCandidate> candidates_;
    std::optional<protocol::InspectApplicationUninstallResponse> inspection_;
    std::vector<protocol::ApplicationUninstallPlanItem> planItems_;
    std::optional<std::string> localizedDisplayName_;
    ApplicationUninstallCandidateLoadState loadState_ = ApplicationUninstallCandidateLoadState::idle;
    bool calculatingSizes_ = false;
    int sizeGeneration_ = 0;  // a count started under another value is dropped
    std::optional<ApplicationUninstallTargetContext> targetContext_;
    std::optional<ApplicationUninstallPackageSet> packageSet_;
    std::optional<ApplicationUninstallAuthorizationFeedback> authorizationFeedback_;
    std::optional<ApplicationUninstallPermissionRefreshContext> pendingPermissionRefresh_;
    ApplicationUninstallSelection selection_;
    std::vector<ApplicationUninstallItemResult> residualItems_;
    std::map<std::string, std::string> residualPaths_;
    std::optional<std::string> residualBundleIdentifier_;
    std::optional<std::string> errorMessage_;
    int errorMessagesSet_ = 0;  // counts every failure told, the same text again included
    bool inspecting_ = false;
    bool quitting_ = false;
    bool executing_ = false;
    // The inspection whose answer may still be published, and the daemon operation of a
    // hand-picked one (to cancel it).
    std::optional<Uuid> inspectionGenerationID_;
    std::optional<Uuid> userSelectedInspectionOperationID_;
    // The scan whose result may still be published, whether it still runs, and its time-out.
    std::optional<Uuid> loadOperationID_;
    bool scanRunning_ = false;
    int errorMessagesSetBeforeScan_ = 0;  // a failure told since the scan began is not stale
    std::chrono::milliseconds loadTimeout_{8000};
    int localizationGeneration_ = 0;  // a localization started under another value is dropped
};

}  // namespace velmar::app
