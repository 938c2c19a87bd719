#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "app/model/WebsiteClone.h"
#include "app/model/Workspace.h"
#include "app/store/WebsiteCloneServices.h"
#include "platform/values/Expected.h"

#include <qcoro/qcorotask.h>

namespace velmar::app {

// What the website clones need of the rest of the store: the workspaces their entries sit
// in, the state file, and the toast.
class WebsiteCloneStoreSiblings {
public:
    virtual ~WebsiteCloneStoreSiblings() = default;
    virtual const std::vector<Workspace>& currentWorkspaces() const = 0;
    // Writes the state with these website clones and workspaces; false (with the
    // save-failure text set) when the file was not written.
    virtual bool commitWebsiteClones(const std::vector<WebsiteCloneProfile>& websiteClones,
                                     const std::vector<Workspace>& workspaces) = 0;
    // Takes the published entries of a removed website clone out of every workspace.
    virtual void removeWebsiteCloneEntries(const Uuid& websiteCloneID) = 0;
    virtual void showRecoveryFailure() = 0;
};

// The website clones: their list, their removal with their data, and the recovery of removals
// an earlier run left. Lives on the main thread, a child of the store.
class WebsiteCloneStore final : public QObject {
    Q_OBJECT

public:
    WebsiteCloneStore(WebsiteCloneStoreSiblings& siblings,
                      std::shared_ptr<WebsiteCloneDataStoreServing> dataStoreService,
                      std::shared_ptr<WebsiteCloneWindowServing> windowService, QObject* parent);

    const std::vector<WebsiteCloneProfile>& websiteClones() const { return websiteClones_; }
    // Removal saves the clone `deleting`, closes its window, removes its data store, then
    // drops the record and its entries; a clone left `deleting` is removed by the recovery
    // at the next start. A clone that is not there is removed already.
    QCoro::Task<Expected<void, WebsiteCloneError>> removeWebsiteClone(Uuid websiteCloneID);
    // Each failed removal shows the recovery toast; the others are still tried.
    QCoro::Task<> recoverWebsiteCloneDeletions();
    // The ready website clones, in list order, for the windows' menus.
    std::vector<WebsiteCloneProfile> availableWebsiteClonesForWindows() const;

    // For the rest of the store, which has committed what it publishes here.
    void publishWebsiteClones(std::vector<WebsiteCloneProfile> websiteClones);

signals:
    void websiteClonesChanged();

private:
    WebsiteCloneStoreSiblings& siblings_;
    std::shared_ptr<WebsiteCloneDataStoreServing> dataStoreService_;
    std::shared_ptr<WebsiteCloneWindowServing> windowService_;
    std::vector<WebsiteCloneProfile> websiteClones_;
};

}  // namespace velmar::app
