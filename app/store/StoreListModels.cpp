#include "app/store/StoreListModels.h"

#include <algorithm>

#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

QString idText(const Uuid& id) { return QString::fromStdString(id.text()); }
QString text(const std::string& value) { return QString::fromStdString(value); }

template <class Store, class Model, class Signal>
void follow(Store& store, Model* model, Signal signal) {
    QObject::connect(&store, signal, model, [model] { model->refresh(); });
}

// Follows a list whose owner announces each row it inserts, removes, moves or changes.
template <class Store, class Model, class Inserted, class Removed, class Moved, class Changed>
void followRows(Store& store, Model* model, Inserted inserted, Removed removed, Moved moved, Changed changed) {
    QObject::connect(&store, inserted, model, [model](int first, int last) { model->takeInsertedRows(first, last); });
    QObject::connect(&store, removed, model, [model](int row) { model->takeRemovedRow(row); });
    QObject::connect(&store, moved, model, [model](int from, int to) { model->takeMovedRow(from, to); });
    QObject::connect(&store, changed, model, [model](int row) { model->takeChangedRow(row); });
}

}  // namespace

std::unique_ptr<WorkspaceListModel> makeWorkspaceListModel(WorkspaceStore& workspaces) {
    auto model = std::make_unique<WorkspaceListModel>(WorkspaceListModel::Shape{
        .rows =
            [&workspaces] {
                std::vector<WorkspaceRow> rows;
                for (const auto& workspace : workspaces.workspaces())
                    rows.push_back({workspace.id, workspace.name, workspace.accent, workspace.entries.size()});
                return rows;
            },
        .key = [](const WorkspaceRow& row) { return row.id; },
        .keyText = idText,
        .display = [](const WorkspaceRow& row) { return text(row.name); },
    });
    follow(workspaces, model.get(), &WorkspaceStore::workspacesChanged);
    return model;
}

std::unique_ptr<WorkspaceEntryListModel> makeWorkspaceEntryListModel(WorkspaceStore& workspaces, Uuid workspaceID) {
    auto model = std::make_unique<WorkspaceEntryListModel>(WorkspaceEntryListModel::Shape{
        .rows =
            [&workspaces, workspaceID] {
                auto workspace = workspaces.workspace(workspaceID);
                return workspace ? workspace->entries : std::vector<WorkspaceEntry>{};
            },
        .key = [](const WorkspaceEntry& entry) { return entry.id; },
        .keyText = idText,
        .display = [](const WorkspaceEntry& entry) { return text(entry.title); },
    });
    follow(workspaces, model.get(), &WorkspaceStore::workspacesChanged);
    return model;
}

std::unique_ptr<CloneListModel> makeCloneListModel(CloneStore& clones) {
    auto model = std::make_unique<CloneListModel>(CloneListModel::Shape{
        .rows =
            [&clones] {
                std::vector<CloneRow> rows;
                for (const auto& clone : clones.clones()) rows.push_back({clone, std::nullopt});
                if (auto row = clones.cloneProgressRow()) rows[std::size_t(*row)].progress = clones.cloneProgress();
                return rows;
            },
        .key = [](const CloneRow& row) { return row.clone.id; },
        .keyText = idText,
        .display = [](const CloneRow& row) { return text(row.clone.name); },
    });
    followRows(clones, model.get(), &CloneStore::clonesInserted, &CloneStore::cloneRemoved, &CloneStore::cloneMoved,
               &CloneStore::cloneChanged);
    return model;
}

std::unique_ptr<WebsiteCloneListModel> makeWebsiteCloneListModel(WebsiteCloneStore& websiteClones) {
    auto model = std::make_unique<WebsiteCloneListModel>(WebsiteCloneListModel::Shape{
        .rows = [&websiteClones] { return websiteClones.websiteClones(); },
        .key = [](const WebsiteCloneProfile& clone) { return clone.id; },
        .keyText = idText,
        .display = [](const WebsiteCloneProfile& clone) { return text(clone.name); },
    });
    follow(websiteClones, model.get(), &WebsiteCloneStore::websiteClonesChanged);
    return model;
}

std::unique_ptr<ApplicationListModel> makeApplicationListModel(ApplicationStore& applications) {
    auto model = std::make_unique<ApplicationListModel>(ApplicationListModel::Shape{
        .rows =
            [&applications] {
                std::vector<ApplicationRow> rows;
                for (const auto& application : applications.availableApplications())
                    rows.push_back({application, applications.unavailableApplicationIDs().contains(application.id)});
                return rows;
            },
        .key = [](const ApplicationRow& row) { return row.application.id; },
        .keyText = idText,
        .display = [](const ApplicationRow& row) { return text(row.application.name); },
    });
    followRows(applications, model.get(), &ApplicationStore::applicationsInserted,
               &ApplicationStore::applicationRemoved, &ApplicationStore::applicationMoved,
               &ApplicationStore::applicationChanged);
    return model;
}

std::unique_ptr<ApplicationUninstallCandidateListModel> makeApplicationUninstallCandidateListModel(VelmarStore& store) {
    auto model = std::make_unique<ApplicationUninstallCandidateListModel>(ApplicationUninstallCandidateListModel::Shape{
        .rows = [&store] { return store.applicationUninstallCandidates(); },
        .key = [](const InstalledApplicationCandidate& candidate) { return candidate.id; },
        .keyText = idText,
        .display = [](const InstalledApplicationCandidate& candidate) { return text(candidate.name); },
    });
    follow(store, model.get(), &VelmarStore::applicationUninstallCandidatesChanged);
    return model;
}

std::unique_ptr<ApplicationUninstallPlanItemListModel> makeApplicationUninstallPlanItemListModel(VelmarStore& store) {
    auto model = std::make_unique<ApplicationUninstallPlanItemListModel>(ApplicationUninstallPlanItemListModel::Shape{
        .rows =
            [&store] {
                const auto& inspection = store.applicationUninstallInspection();
                return inspection ? inspection->items : std::vector<protocol::ApplicationUninstallPlanItem>{};
            },
        .key = [](const protocol::ApplicationUninstallPlanItem& item) { return item.id; },
        .keyText = [](const std::string& id) { return text(id); },
        .display = [](const protocol::ApplicationUninstallPlanItem& item) { return text(item.path); },
    });
    follow(store, model.get(), &VelmarStore::applicationUninstallInspectionChanged);
    return model;
}

}  // namespace velmar::app
