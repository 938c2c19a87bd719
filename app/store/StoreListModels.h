#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/ApplicationUninstallSelection.h"
#include "app/model/CloneProfile.h"
#include "app/model/WebsiteClone.h"
#include "app/model/Workspace.h"
#include "app/store/StoreListModel.h"
#include "helper/protocol/Progress.h"
#include "helper/protocol/UninstallMessages.h"

// The lists the screens show, one model each, over the store's published state. Each model
// follows the store's notifications for its list and announces row by row what changed.
namespace velmar::app {

class ApplicationStore;
class CloneStore;
class ApplicationUninstallStore;
class VelmarStore;
class WebsiteCloneStore;
class WorkspaceStore;

// A workspace as its list shows it: the entries have a list of their own.
struct WorkspaceRow {
    Uuid id{};
    std::string name{};
    WorkspaceAccent accent = WorkspaceAccent::indigo;
    std::size_t entryCount = 0;

    bool operator==(const WorkspaceRow&) const = default;
};

// A clone with the progress of the daemon operation that works on it now, if any.
struct CloneRow {
    CloneProfile clone{};
    std::optional<protocol::HelperProgressUpdate> progress{};

    bool operator==(const CloneRow&) const = default;
};

// A registered application and whether it was found on disk.
struct ApplicationRow {
    ApplicationDescriptor application{};
    bool unavailable = false;

    bool operator==(const ApplicationRow&) const = default;
};

using WorkspaceListModel = StoreListModel<WorkspaceRow, Uuid>;
using WorkspaceEntryListModel = StoreListModel<WorkspaceEntry, Uuid>;
using CloneListModel = StoreListModel<CloneRow, Uuid>;
using WebsiteCloneListModel = StoreListModel<WebsiteCloneProfile, Uuid>;
using ApplicationListModel = StoreListModel<ApplicationRow, Uuid>;
using ApplicationUninstallCandidateListModel = StoreListModel<InstalledApplicationCandidate, Uuid>;
using ApplicationUninstallPlanItemListModel = StoreListModel<protocol::ApplicationUninstallPlanItem, std::string>;
using ApplicationUninstallResidualItemListModel = StoreListModel<protocol::ApplicationUninstallItemResult, std::string>;

// Each model lives no longer than the store.
std::unique_ptr<WorkspaceListModel> makeWorkspaceListModel(WorkspaceStore& workspaces);
// The entries of one workspace; empty while the store has no workspace with that id.
std::unique_ptr<WorkspaceEntryListModel> makeWorkspaceEntryListModel(WorkspaceStore& workspaces, Uuid workspaceID);
std::unique_ptr<CloneListModel> makeCloneListModel(CloneStore& clones);
std::unique_ptr<WebsiteCloneListModel> makeWebsiteCloneListModel(WebsiteCloneStore& websiteClones);
std::unique_ptr<ApplicationListModel> makeApplicationListModel(ApplicationStore& applications);
// The uninstall lists follow the row changes their child announces.
std::unique_ptr<ApplicationUninstallCandidateListModel> makeApplicationUninstallCandidateListModel(
    ApplicationUninstallStore& uninstall);
// The items of the inspected application's uninstall plan.
std::unique_ptr<ApplicationUninstallPlanItemListModel> makeApplicationUninstallPlanItemListModel(
    ApplicationUninstallStore& uninstall);
// What the last execution left in place, shown by the plan path of each item.
std::unique_ptr<ApplicationUninstallResidualItemListModel> makeApplicationUninstallResidualItemListModel(
    ApplicationUninstallStore& uninstall);

}  // namespace velmar::app
