/*
 * Joins the shared picker popup to the clone store's list of applications and imports the chosen
 * one into the selected workspace. Store signals and each opening lead to refresh, which pushes
 * the list, loading state and texts into the model and popup. A choice comes back through the
 * popup's callback to add, which builds a record for the application store.
 */
#include "app/screens/dashboard/WorkspaceApplicationPicker.h"

#include "app/kit/ApplicationPickerModel.h"
#include "app/kit/ApplicationPickerPopup.h"
#include "app/screens/dashboard/AddEntryMenu.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

// The owner is the parent of both this object and the popup, so all of them go away with it. The
// icon callback keeps a reference to the clone store, which must outlive the model.
WorkspaceApplicationPicker::WorkspaceApplicationPicker(VelmarStore& store, QWidget& owner)
    : QObject(&owner), store_(store) {
    auto& clones = store_.clones();
    model_ = new ApplicationPickerModel([&clones](const Uuid& id) { return clones.cloneSourceIcon(id); }, this);
    // A copy of the chosen row: closing the picker empties its search and makes the rows again.
    popup_ = new ApplicationPickerPopup(*model_, [this](ApplicationDescriptor application) {
        popup_->hide();
        add(application);
    }, &owner);
    popup_->setObjectName(QStringLiteral("workspace.applicationPicker"));
    connect(&clones, &CloneStore::cloneSourceApplicationsChanged, this, &WorkspaceApplicationPicker::refresh);
    connect(&clones, &CloneStore::loadingCloneSourceApplicationsChanged, this, &WorkspaceApplicationPicker::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &WorkspaceApplicationPicker::refresh);
    refresh();
}

void WorkspaceApplicationPicker::open(QWidget& anchor) {
    // The store ignores a refresh asked for while one runs.
    store_.clones().refreshCloneSourceApplications();
    // Shows the current list and loading state at once; applications found later arrive through
    // the store's signals.
    refresh();
    popup_->openBelow(anchor);
}

void WorkspaceApplicationPicker::refresh() {
    const auto& clones = store_.clones();
    model_->setApplications(clones.cloneSourceApplications());
    popup_->setLoading(clones.isLoadingCloneSourceApplications());
    popup_->setTexts(dashboardText(store_, "workspace.add_application"_key), dashboardText(store_, "wizard.search"_key),
                     dashboardText(store_, "wizard.select_app.loading"_key),
                     dashboardText(store_, "wizard.select_app.empty"_key));
    // Set again on each refresh so its label follows the language. The callback holds only the
    // store and does not use this picker.
    popup_->offerOtherChoice(dashboardText(store_, "workspace.add_application.other_folder"_key),
                             [&store = store_] { addApplications(store); });
}

// The workspace is looked up when the row is chosen, not when the picker opened, so a selection
// changed in between counts. With none selected the choice is dropped.
void WorkspaceApplicationPicker::add(const ApplicationDescriptor& application) {
    auto workspaceID = store_.workspaces().selectedWorkspaceID();
    if (!workspaceID) return;
    // Fields are given by position, so their order must match the record's declaration.
    PersistedApplicationRecord record{application.id, application.name, application.bundleIdentifier,
                                      application.version, application.locator};
    store_.applications().importApplications({record}, *workspaceID);
}

}  // namespace velmar::app
