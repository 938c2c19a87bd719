#pragma once

#include <memory>
#include <qcoro/qcorotask.h>

#include "platform/values/Uuid.h"

namespace velmar::app {

class VelmarStore;

// The launches the status-item menu asks for; the store shows progress and failures itself.
class MenuBarLaunching {
public:
    virtual ~MenuBarLaunching() = default;
    virtual QCoro::Task<> launchWorkspace(Uuid workspaceID) = 0;
    // True when the entry was launched.
    virtual QCoro::Task<bool> launchEntry(Uuid entryID) = 0;
};

// The store's own launches, as started from the menu.
class StoreMenuBarLauncher final : public MenuBarLaunching {
public:
    explicit StoreMenuBarLauncher(VelmarStore& store) : store_(store) {}
    QCoro::Task<> launchWorkspace(Uuid workspaceID) override;
    QCoro::Task<bool> launchEntry(Uuid entryID) override;

private:
    VelmarStore& store_;
};

// Runs a launch chosen in the menu; an entry that started takes a showing toast away.
class MenuBarLaunchCoordinator {
public:
    MenuBarLaunchCoordinator(VelmarStore& store, std::shared_ptr<MenuBarLaunching> launcher)
        : store_(store), launcher_(std::move(launcher)) {}

    QCoro::Task<> launchWorkspace(Uuid workspaceID);
    QCoro::Task<> launchEntry(Uuid entryID);

private:
    VelmarStore& store_;
    std::shared_ptr<MenuBarLaunching> launcher_;
};

}  // namespace velmar::app
