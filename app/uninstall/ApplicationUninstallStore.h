#pragma once

#include <QObject>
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
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/model/ApplicationDescriptor.h"
#include "app/model/ApplicationUninstallSelection.h"
#include "app/model/CloneProfile.h"
#include "app/model/PendingApplicationUninstall.h"
#include "app/model/Workspace.h"
#include "app/uninstall/ApplicationUninstallState.h"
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
    virtual bool isUserSelectedApplicationUninstallAvailable() const = 0;
};

// Application uninstall: the installed applications offered for it with their sizes, the
// inspection of the one chosen, its settlement once the daemon removed it (the record kept
// in the state file meanwhile), and the Full Disk Access recheck. The names follow the
// interface language; nothing but the record is saved. The candidates and the plan's items
// are announced row by row around each change, then as a whole. Lives on the main thread, a
// child of the store.
class ApplicationUninstallStore final : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<InstalledApplicationCatalogServing> installedApplicationCatalog{};
        std::shared_ptr<ApplicationLocalizedDisplayNameResolving> displayNameResolver{};
        std::shared_ptr<ApplicationUninstallPlanning> applicationUninstallPlanning{};  // none: nothing is inspected
        std::function<AppLanguage()> interfaceLanguage{};
    };

    ApplicationUninstallStore(ApplicationUninstallStoreSiblings& siblings, Services services, QObject* parent);

    // The installed applications offered for it, the inspection of the one chosen, and that
    // application's name in the interface language.
    const std::vector<InstalledApplicationCandidate>& applicationUninstallCandidates() const { return candidates_; }
    void setApplicationUninstallCandidates(std::vector<InstalledApplicationCandidate> candidates);
    const std::optional<protocol::InspectApplicationUninstallResponse>& applicationUninstallInspection() const {
        return inspection_;
    }
    // The items of the inspection's plan, as its list shows them; empty without one.
    const std::vector<protocol::ApplicationUninstallPlanItem>& applicationUninstallPlanItems() const { return planItems_; }
    // Also names the inspected application in the interface language.
    void setApplicationUninstallInspection(std::optional<protocol::InspectApplicationUninstallResponse> inspection);
    const std::optional<std::string>& applicationUninstallLocalizedDisplayName() const { return localizedDisplayName_; }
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
    void applicationUninstallInspectionChanged();
    void applicationUninstallLocalizedDisplayNameChanged();
    void applicationUninstallCandidateLoadStateChanged();
    void calculatingApplicationUninstallCandidateSizesChanged();
    void applicationUninstallTargetContextChanged();
    void applicationUninstallAuthorizationFeedbackChanged();

private:
    AppLanguage language() const { return services_.interfaceLanguage ? services_.interfaceLanguage() : AppLanguage::system; }
    void setApplicationUninstallLocalizedDisplayName(std::optional<std::string> name);
    void setCalculatingApplicationUninstallCandidateSizes(bool calculating);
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
    std::optional<ApplicationUninstallAuthorizationFeedback> authorizationFeedback_;
    std::optional<ApplicationUninstallPermissionRefreshContext> pendingPermissionRefresh_;
};

}  // namespace velmar::app
