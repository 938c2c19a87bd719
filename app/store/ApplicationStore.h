#pragma once

#include <QImage>
#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/CloneProfile.h"
#include "app/model/Localization.h"
#include "app/model/PersistedWorkspaceRecords.h"
#include "app/model/Toast.h"
#include "app/store/StateMapping.h"
#include "app/store/StoreServices.h"
#include "platform/values/Expected.h"

namespace velmar::app {

class WorkspaceStore;
struct StoreServices;

// What the registrations need of the rest of the store: the clones that name them as their
// source, the workspaces their entries sit in, the state file, the texts and the toast.
class ApplicationStoreSiblings {
public:
    virtual ~ApplicationStoreSiblings() = default;
    virtual const std::vector<CloneProfile>& cloneProfiles() const = 0;
    virtual WorkspaceStore& workspaceStore() = 0;
    virtual ModelLists currentLists() const = 0;
    // Writes the state made of `lists`; false (with the save-failure text set) when the file
    // was not written.
    virtual bool commit(const ModelLists& lists) = 0;
    // Publishes clones whose source registrations were relinked, with what follows from them.
    virtual void publishRelinkedClones(std::vector<CloneProfile> clones) = 0;
    virtual AppLanguage appLanguage() const = 0;
    virtual std::string localizedText(TextKey key, const TextArguments& arguments) const = 0;
    virtual void setToast(std::optional<Toast> toast) = 0;
};

// The registered applications: their list, where each was found on disk, their icons, the
// marks of the missing ones and their names in the interface language. Every change of the
// list is committed before it is published, and announced row by row; a registration found
// or missing changes its one row. Lives on the main thread, a child of the store.
class ApplicationStore final : public QObject {
    Q_OBJECT

public:
    ApplicationStore(ApplicationStoreSiblings& siblings, const StoreServices& services, QObject* parent);

    const std::vector<ApplicationDescriptor>& availableApplications() const { return applications_; }
    const std::unordered_set<Uuid>& unavailableApplicationIDs() const { return unavailableApplicationIDs_; }
    const std::unordered_map<Uuid, std::filesystem::path>& resolvedApplicationURLs() const { return resolvedURLs_; }
    // The icon of each registration last found, by registration id.
    const std::unordered_map<Uuid, QImage>& applicationIcons() const { return applicationIcons_; }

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

    // For the rest of the store, which has committed what it publishes here.
    void publishApplications(std::vector<ApplicationDescriptor> applications);
    // Forgets what was known of registrations not in `applications`.
    void forgetApplicationState(const std::vector<ApplicationDescriptor>& applications);
    // Every registration resolved again from nothing.
    void resetApplicationResolutions();
    // Registrations and their entries named as their bundles name themselves in the interface language.
    void relocalizeApplicationNames();
    // The caches of a registration's resolution; each change is announced.
    void recordApplicationFound(const Uuid& id, const std::filesystem::path& url);
    void recordApplicationMissing(const Uuid& id);  // forgets its location and icon too
    void markApplicationUnavailable(const Uuid& id);
    // A location known from elsewhere (an uninstall's remaining copy).
    void recordApplicationLocation(const Uuid& id, const std::filesystem::path& url);
    // A registration taken from a scanned source: its location and icon as the scan found them.
    void takeScannedResolution(const Uuid& id, const std::optional<std::filesystem::path>& url,
                               const std::optional<QImage>& icon);
    // Resolutions made by `work` are announced once, when it ends.
    void resolveApplicationsTogether(const std::function<void()>& work);

signals:
    void availableApplicationsChanged();
    // Where registrations were found, their icons or the marks of the missing ones changed.
    void applicationResolutionsChanged();
    void applicationsAboutToBeInserted(int first, int last);
    void applicationsInserted(int first, int last);
    void applicationAboutToBeRemoved(int row);
    void applicationRemoved(int row);
    void applicationMoved(int from, int to);
    void applicationChanged(int row);

private:
    std::optional<std::filesystem::path> applicationURLForLocalization(const ApplicationDescriptor& application);
    void announceApplicationResolutions();
    // The row of a registration whose mark of being missing changed.
    void announceAvailabilityChanged(const Uuid& id);
    bool commitApplications(const std::vector<ApplicationDescriptor>& applications,
                            const std::vector<Workspace>& workspaces);

    ApplicationStoreSiblings& siblings_;
    const StoreServices& services_;
    std::vector<ApplicationDescriptor> applications_;
    std::unordered_map<Uuid, std::filesystem::path> resolvedURLs_;
    std::unordered_map<Uuid, QImage> applicationIcons_;
    std::unordered_set<Uuid> unavailableApplicationIDs_;
    int resolutionBatchDepth_ = 0;
    bool resolutionsPending_ = false;
};

}  // namespace velmar::app
