#include "app/shell/MenuBarLaunchCoordinator.h"

#include <QPointer>

#include "app/store/VelmarStore.h"

namespace velmar::app {

QCoro::Task<> MenuBarLaunchCoordinator::launchWorkspace(Uuid workspaceID) {
    if (launcher_) co_await launcher_->launchWorkspace(workspaceID);
}

QCoro::Task<> MenuBarLaunchCoordinator::launchEntry(Uuid entryID) {
    if (!launcher_) co_return;
    QPointer<VelmarStore> store(&store_);
    auto launcher = launcher_;
    bool launched = co_await launcher->launchEntry(entryID);
    if (launched && store) store->setToastMessage(std::nullopt);
}

}  // namespace velmar::app
