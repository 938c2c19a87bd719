#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/CloneProfile.h"
#include "app/model/WebsiteClone.h"
#include "app/model/Workspace.h"
#include "platform/values/Expected.h"

namespace velmar::app {

enum class StorePersistenceError { saveFailed };

// Why a website entry was not inserted or updated: a refused input, or a failed save.
using WebsiteEntryError = std::variant<WebsiteValidationError, StorePersistenceError>;

// What the workspaces need of the rest of the store: the lists their entries refer to, the
// state file, and the applications left once entries go.
class WorkspaceStoreSiblings {
public:
    virtual ~WorkspaceStoreSiblings() = default;
    virtual const std::vector<ApplicationDescriptor>& registeredApplications() const = 0;
    virtual const std::vector<CloneProfile>& cloneProfiles() const = 0;
    virtual const std::vector<WebsiteCloneProfile>& websiteCloneProfiles() const = 0;
    // Whether a state file is kept; without one, removing a workspace keeps every registration.
    virtual bool keepsStateFile() const = 0;
    // Writes the state with these workspaces and registrations; false (with the save-failure
    // text set) when the file was not written.
    virtual bool commitWorkspaces(const std::vector<Workspace>& workspaces,
                                  const std::vector<ApplicationDescriptor>& applications) = 0;
    // Publishes the registrations left once entries went, forgetting what was known of the others.
    virtual void publishRemainingApplications(std::vector<ApplicationDescriptor> applications) = 0;
    virtual void clearToastMessage() = 0;
};

// The workspaces, their entries and which one is selected or launching. Every change is
// committed before it is published, and announced row by row around the publication of the
// new list, which then also announces workspacesChanged. Lives on the main thread, a child
// of the store.
class WorkspaceStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedWorkspaceID READ selectedWorkspaceIDText NOTIFY selectedWorkspaceIDChanged)

public:
    WorkspaceStore(WorkspaceStoreSiblings& siblings, QObject* parent);

    const std::vector<Workspace>& workspaces() const { return workspaces_; }
    const std::optional<Uuid>& selectedWorkspaceID() const { return selectedWorkspaceID_; }
    std::optional<Uuid> launchingWorkspaceID() const { return launchingWorkspaceID_; }
    void setLaunchingWorkspaceID(std::optional<Uuid> id);
    bool isLaunchingSelectedWorkspace() const { return launchingWorkspaceID_ == selectedWorkspaceID_; }

    // Workspaces.
    std::optional<Workspace> workspace(const std::optional<Uuid>& id) const;
    std::optional<Workspace> firstWorkspace() const;
    std::vector<Workspace> workspaceList() const { return workspaces_; }
    bool isFirstWorkspace(const Uuid& id) const;
    void selectWorkspace(const Uuid& id);
    bool moveWorkspaceToFront(const Uuid& id);
    std::optional<Workspace> createWorkspace(const std::string& name, WorkspaceAccent accent);
    bool renameWorkspace(const Uuid& id, const std::string& name);
    bool removeWorkspace(const Uuid& id);

    // Entries.
    bool addClonesToWorkspace(const std::vector<Uuid>& cloneIDs, const Uuid& workspaceID);
    Expected<void, WebsiteCloneError> addWebsiteClonesToWorkspace(const std::vector<Uuid>& websiteCloneIDs,
                                                                  const Uuid& workspaceID);
    // Website entries: the trimmed name, the normalized address, the icon only up to the
    // saved-icon limit.
    Expected<WorkspaceEntry, WebsiteEntryError> insertWebsiteEntry(const std::string& name,
                                                                   const std::string& address,
                                                                   std::optional<Bytes> iconData,
                                                                   WebsiteBrowserSelection browser,
                                                                   const Uuid& workspaceID);
    Expected<WorkspaceEntry, WebsiteEntryError> updateWebsiteEntry(const Uuid& entryID, const Uuid& workspaceID,
                                                                   const std::string& name,
                                                                   const std::string& address,
                                                                   std::optional<Bytes> iconData,
                                                                   WebsiteBrowserSelection browser);
    bool removeEntryAndPruneApplications(const Uuid& entryID, const Uuid& workspaceID);
    bool moveWorkspaceEntry(const Uuid& draggedID, const Uuid& targetID, const Uuid& workspaceID);
    bool updateEntryNote(const std::string& note, const Uuid& entryID, const Uuid& workspaceID);

    // For the rest of the store, which has committed what it publishes here.
    void publishWorkspaces(std::vector<Workspace> workspaces);
    // Publishes workspaces whose only difference is entries appended to one workspace.
    void publishAppendedEntries(std::vector<Workspace> workspaces, std::size_t workspaceRow);
    // Entry by entry from the published workspaces, announcing each row.
    void removeEntriesWhere(const std::function<bool(const WorkspaceEntry&)>& removed);
    void removeEntriesReferringTo(WorkspaceEntryKind kind, const Uuid& referenceID);
    void setSelectedWorkspaceID(std::optional<Uuid> id);
    static std::vector<Workspace>::iterator findWorkspace(std::vector<Workspace>& workspaces, const Uuid& id);

signals:
    void workspacesAboutToBeInserted(int first, int last);
    void workspacesInserted(int first, int last);
    void workspaceAboutToBeRemoved(int row);
    void workspaceRemoved(int row);
    void workspaceMoved(int from, int to);
    void entriesAboutToBeInserted(int workspaceRow, int first, int last);
    void entriesInserted(int workspaceRow, int first, int last);
    void entryAboutToBeRemoved(int workspaceRow, int row);
    void entryRemoved(int workspaceRow, int row);
    void entryMoved(int workspaceRow, int from, int to);
    void workspacesChanged();
    void selectedWorkspaceIDChanged();
    void launchingWorkspaceIDChanged();

private:
    QString selectedWorkspaceIDText() const;
    bool commit(const std::vector<Workspace>& workspaces) {
        return siblings_.commitWorkspaces(workspaces, siblings_.registeredApplications());
    }

    WorkspaceStoreSiblings& siblings_;
    std::vector<Workspace> workspaces_;
    std::optional<Uuid> selectedWorkspaceID_;
    std::optional<Uuid> launchingWorkspaceID_;
};

}  // namespace velmar::app
