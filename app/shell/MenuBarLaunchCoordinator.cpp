/*
 * Carries menu launches to the store as coroutines, marking them as coming from the menu bar. The
 * coordinator reaches the store's launches through a replaceable launcher, and does nothing
 * without one.
 */
#include "app/shell/MenuBarLaunchCoordinator.h"

#include <QPointer>

#include "app/store/VelmarStore.h"

namespace velmar::app {

QCoro::Task<> StoreMenuBarLauncher::launchWorkspace(Uuid workspaceID) {
    co_await store_.launchWorkspace(workspaceID, AnalyticsSource::menuBar);
}

QCoro::Task<bool> StoreMenuBarLauncher::launchEntry(Uuid entryID) {
    co_return co_await store_.launchEntry(entryID, AnalyticsSource::menuBar);
}

QCoro::Task<> MenuBarLaunchCoordinator::launchWorkspace(Uuid workspaceID) {
    if (launcher_) co_await launcher_->launchWorkspace(workspaceID);
}

QCoro::Task<> MenuBarLaunchCoordinator::launchEntry(Uuid entryID) {
    if (!launcher_) co_return;
    // Both locals live in the coroutine's frame, so after the wait neither the coordinator nor the
    // store has to exist still. A failed launch leaves the toast alone.
    QPointer<VelmarStore> store(&store_);
    auto launcher = launcher_;
    bool launched = co_await launcher->launchEntry(entryID);
    if (launched && store) store->setToast(std::nullopt);
}

}  // namespace velmar::app
