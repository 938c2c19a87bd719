/*
 * Builds the list models the views read, each tied to one list of a child store. A factory
 * describes its list with small functions for reading the rows, finding a row's key and giving its
 * texts; the model reads the rows once on construction, and the factory then connects the store's
 * signals to it. Lists with one plain change signal are read again and compared as a whole, while
 * lists that announce their steps are repeated row by row. The functions hold references to the
 * store and read it again at each change, so the store must outlive the model.
 */
#include "app/store/StoreListModels.h"

#include <algorithm>

#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

QString idText(const Uuid& id) { return QString::fromStdString(id.text()); }
QString text(const std::string& value) { return QString::fromStdString(value); }

// The model is the context object of the connection, so destroying it ends the connection and the
// captured pointer is not used afterwards. The signal carries no row, so refresh has to find the
// differences itself.
template <class Store, class Model, class Signal>
void follow(Store& store, Model* model, Signal signal) {
    QObject::connect(&store, signal, model, [model] { model->refresh(); });
}

// The signals by which a child announces the steps of one list's changes (RowAnnouncements).
template <class Store>
struct RowSignals {
    // Both ends of a range are included: three rows inserted at row 2 are announced as (2, 4).
    // This signal must come before the matching inserted signal, because Qt requires
    // beginInsertRows and endInsertRows in pairs.
    void (Store::*aboutToInsert)(int, int);
    // Sent when the store's list already holds the new rows, since the model reads them from the
    // store at that moment.
    void (Store::*inserted)(int, int);
    // Removals go one row at a time, so several rows gone means several pairs of signals, each row
    // counted in the list as the pairs before it left it.
    void (Store::*aboutToRemove)(int);
    void (Store::*removed)(int);
    // The second number is the row's place after the move. With rows A B C D, moved(0, 2) gives B
    // C A D, and moved(2, 0) gives C A B D.
    void (Store::*moved)(int, int);
    // Sent after the store holds the new value: the model fetches the row from the store and only
    // then tells its views.
    void (Store::*changed)(int);
};

// Connects the six signals straight to the model's step methods. The model applies each step to
// its own copy without checking it against the store, so a step left out or sent out of order
// would shift the rows that follow.
template <class Store, class Model>
void followRows(Store& store, Model* model, RowSignals<Store> announced) {
    QObject::connect(&store, announced.aboutToInsert, model, &Model::beginInsertingRows);
    QObject::connect(&store, announced.inserted, model, &Model::endInsertingRows);
    QObject::connect(&store, announced.aboutToRemove, model, &Model::beginRemovingRow);
    QObject::connect(&store, announced.removed, model, &Model::endRemovingRow);
    QObject::connect(&store, announced.moved, model, &Model::moveRow);
    QObject::connect(&store, announced.changed, model, &Model::changeRow);
}

}  // namespace

std::unique_ptr<WorkspaceListModel> makeWorkspaceListModel(WorkspaceStore& workspaces) {
    auto model = std::make_unique<WorkspaceListModel>(WorkspaceListModel::Shape{
        .rows =
            [&workspaces] {
                std::vector<WorkspaceRow> rows;
                // Only the number of entries goes into the row. Renaming an entry leaves the row
                // equal, so this list announces nothing for it, while adding one changes
                // entryCount and updates the row.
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
                // Looked up by id at each refresh, not held, so the list empties once the
                // workspace is deleted and fills again if a workspace with that id appears.
                auto workspace = workspaces.workspace(workspaceID);
                return workspace ? workspace->entries : std::vector<WorkspaceEntry>{};
            },
        .key = [](const WorkspaceEntry& entry) { return entry.id; },
        .keyText = idText,
        .display = [](const WorkspaceEntry& entry) { return text(entry.title); },
    });
    // The signal does not say which workspace changed. A change in another workspace gives the
    // same entries here, and the comparison then announces nothing.
    follow(workspaces, model.get(), &WorkspaceStore::workspacesChanged);
    return model;
}

std::unique_ptr<CloneListModel> makeCloneListModel(CloneStore& clones) {
    auto model = std::make_unique<CloneListModel>(CloneListModel::Shape{
        .rows =
            [&clones] {
                std::vector<CloneRow> rows;
                // Every row starts without progress; at most one row gets it on the next line, so
                // the row of a finished operation loses its progress when it is read again.
                for (const auto& clone : clones.clones()) rows.push_back({clone, std::nullopt});
                // The row number counts in the order of clones(), the order in which rows was just
                // filled. The index is not checked, so the store has to give a row that lies
                // within its present list.
                if (auto row = clones.cloneProgressRow()) rows[std::size_t(*row)].progress = clones.cloneProgress();
                return rows;
            },
        .key = [](const CloneRow& row) { return row.clone.id; },
        .keyText = idText,
        .display = [](const CloneRow& row) { return text(row.clone.name); },
    });
    // No single-row reader is given in the shape, so each inserted or changed row builds the whole
    // list and takes one row of it. Progress is part of the row and shows up when the store
    // announces that row as changed.
    followRows(clones, model.get(),
               RowSignals<CloneStore>{&CloneStore::clonesAboutToBeInserted, &CloneStore::clonesInserted,
                                      &CloneStore::cloneAboutToBeRemoved, &CloneStore::cloneRemoved,
                                      &CloneStore::cloneMoved, &CloneStore::cloneChanged});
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
                // The flag comes from a separate set of ids, not from the application. A change of
                // that set alone reaches the model only if the store also announces the row as
                // changed.
                for (const auto& application : applications.availableApplications())
                    rows.push_back({application, applications.unavailableApplicationIDs().contains(application.id)});
                return rows;
            },
        .key = [](const ApplicationRow& row) { return row.application.id; },
        .keyText = idText,
        .display = [](const ApplicationRow& row) { return text(row.application.name); },
    });
    followRows(applications, model.get(),
               RowSignals<ApplicationStore>{&ApplicationStore::applicationsAboutToBeInserted,
                                            &ApplicationStore::applicationsInserted,
                                            &ApplicationStore::applicationAboutToBeRemoved,
                                            &ApplicationStore::applicationRemoved, &ApplicationStore::applicationMoved,
                                            &ApplicationStore::applicationChanged});
    return model;
}

std::unique_ptr<ApplicationUninstallCandidateListModel> makeApplicationUninstallCandidateListModel(
    ApplicationUninstallStore& uninstall) {
    // The row function lets an inserted or changed row be copied alone, where the fallback would
    // copy the whole candidate list for each one.
    auto model = std::make_unique<ApplicationUninstallCandidateListModel>(ApplicationUninstallCandidateListModel::Shape{
        .rows = [&uninstall] { return uninstall.applicationUninstallCandidates(); },
        .key = [](const InstalledApplicationCandidate& candidate) { return candidate.id; },
        .keyText = idText,
        .display = [](const InstalledApplicationCandidate& candidate) { return text(candidate.name); },
        .row = [&uninstall](std::size_t row) { return uninstall.applicationUninstallCandidates().at(row); },
    });
    using Store = ApplicationUninstallStore;
    followRows(uninstall, model.get(),
               {&Store::applicationUninstallCandidatesAboutToBeInserted, &Store::applicationUninstallCandidatesInserted,
                &Store::applicationUninstallCandidateAboutToBeRemoved, &Store::applicationUninstallCandidateRemoved,
                &Store::applicationUninstallCandidateMoved, &Store::applicationUninstallCandidateChanged});
    return model;
}

std::unique_ptr<ApplicationUninstallPlanItemListModel> makeApplicationUninstallPlanItemListModel(
    ApplicationUninstallStore& uninstall) {
    // Plan items are identified by a string id, so the key text is the id itself and needs no
    // formatting as a Uuid does.
    auto model = std::make_unique<ApplicationUninstallPlanItemListModel>(ApplicationUninstallPlanItemListModel::Shape{
        .rows = [&uninstall] { return uninstall.applicationUninstallPlanItems(); },
        .key = [](const protocol::ApplicationUninstallPlanItem& item) { return item.id; },
        .keyText = [](const std::string& id) { return text(id); },
        .display = [](const protocol::ApplicationUninstallPlanItem& item) { return text(item.path); },
        .row = [&uninstall](std::size_t row) { return uninstall.applicationUninstallPlanItems().at(row); },
    });
    using Store = ApplicationUninstallStore;
    followRows(uninstall, model.get(),
               {&Store::applicationUninstallPlanItemsAboutToBeInserted, &Store::applicationUninstallPlanItemsInserted,
                &Store::applicationUninstallPlanItemAboutToBeRemoved, &Store::applicationUninstallPlanItemRemoved,
                &Store::applicationUninstallPlanItemMoved, &Store::applicationUninstallPlanItemChanged});
    return model;
}

std::unique_ptr<ApplicationUninstallResidualItemListModel> makeApplicationUninstallResidualItemListModel(
    ApplicationUninstallStore& uninstall) {
    auto model = std::make_unique<ApplicationUninstallResidualItemListModel>(ApplicationUninstallResidualItemListModel::Shape{
        .rows = [&uninstall] { return uninstall.applicationUninstallResidualItems(); },
        .key = [](const protocol::ApplicationUninstallItemResult& result) { return result.itemID; },
        .keyText = [](const std::string& id) { return text(id); },
        .display = [&uninstall](const protocol::ApplicationUninstallItemResult& result) {
            // The path is looked up whenever a view asks for the text and is not part of the row,
            // so a change in the path map alone announces nothing.
            const auto& paths = uninstall.applicationUninstallResidualPaths();
            auto path = paths.find(result.itemID);
            // An item without a known path is shown by its id, so the row is not left blank.
            return text(path == paths.end() ? result.itemID : path->second);
        },
        .row = [&uninstall](std::size_t row) { return uninstall.applicationUninstallResidualItems().at(row); },
    });
    using Store = ApplicationUninstallStore;
    followRows(uninstall, model.get(),
               {&Store::applicationUninstallResidualItemsAboutToBeInserted, &Store::applicationUninstallResidualItemsInserted,
                &Store::applicationUninstallResidualItemAboutToBeRemoved, &Store::applicationUninstallResidualItemRemoved,
                &Store::applicationUninstallResidualItemMoved, &Store::applicationUninstallResidualItemChanged});
    return model;
}

}  // namespace velmar::app
