#pragma once

class QMenu;

namespace velmar::app {

class DashboardPresenting;
class VelmarStore;

// Fills an add-entry menu afresh (it is rebuilt each time it opens): applications, app
// clones while cloning is possible, websites, and website clones while they are supported.
void fillAddEntryMenu(QMenu& menu, VelmarStore& store, DashboardPresenting& presenter);

// Lets the user choose applications in the folder dialog and adds them to the selected
// workspace; a failed choice shows the store's toast.
void addApplications(VelmarStore& store);

}  // namespace velmar::app
