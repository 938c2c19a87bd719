#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "app/shell/MenuBarLaunchCoordinator.h"
#include "app/shell/MenuBarMenuModel.h"
#include "app/shell/MainWindowPresenter.h"

namespace velmar::app {

class SoftwareUpdatePresentation;
class VelmarStore;

// The status item and its menu: the main window, every workspace with its entries, an
// update check where updates are offered, and quit. Rebuilt whenever the store's
// workspaces, language, clones or unavailable applications change. Where the desktop has
// no tray, the menu is still kept up to date and the application stays usable from its window.
class MenuBarController final : public QObject {
    Q_OBJECT
public:
    // `trayAvailable` none: asks the platform.
    explicit MenuBarController(std::optional<bool> trayAvailable = std::nullopt, QObject* parent = nullptr);
    // Asks `trayAvailability` whether the desktop has a tray, now and at each recheck.
    explicit MenuBarController(std::function<bool()> trayAvailability, QObject* parent = nullptr);
    ~MenuBarController() override;

    // Once; a second call changes nothing. `launcher` none: the store's launches.
    void configure(VelmarStore& store, std::shared_ptr<MainWindowPresenting> presenter,
                   SoftwareUpdatePresentation* softwareUpdatePresentation,
                   std::shared_ptr<MenuBarLaunching> launcher = nullptr);
    void setQuitHandler(std::function<void()> quit) { quit_ = std::move(quit); }
    // The tray panel's foreground colour where the desktop tells it; asked when the icon is made.
    void setPanelForeground(std::function<std::optional<QColor>()> foreground) { panelForeground_ = std::move(foreground); }

    bool hasTray() const { return trayAvailable_; }
    // A tray may appear after the start (a panel started later): asks again while there is
    // none, and puts the icon in it once there is one. True when a tray has just appeared.
    bool recheckTray();
    bool isConfigured() const { return configured_; }
    // Made at the first question after `configure` if the event loop has not made it yet.
    QMenu* menu();
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QAction* softwareUpdateMenuItem();
    void rebuildMenu();
    // Run before the menu shows: the update item follows whether a check is possible now.
    void menuWillOpen();

signals:
    void trayBecameAvailable();

private:
    void makeMenu(const MenuBarMenuModel& model);
    void addEntryItems(const MenuBarMenuModel::WorkspaceItem& workspace, QMenu& menu, bool submenu);
    QIcon entryImage(const MenuBarMenuModel::EntryItem& entry) const;
    void configureStatusButton(const QString& applicationName);
    void makeTrayIcon();
    void updateSoftwareUpdateItem();
    void openMainWindow();
    void checkForUpdates();
    void launchWorkspace(const QAction* item);
    void launchEntry(const QAction* item);

    std::function<bool()> trayAvailability_;
    bool trayAvailable_;
    bool configured_ = false;
    QPointer<VelmarStore> store_;
    std::shared_ptr<MainWindowPresenting> presenter_;
    std::unique_ptr<MenuBarLaunchCoordinator> launchCoordinator_;
    QPointer<SoftwareUpdatePresentation> softwareUpdatePresentation_;
    QPointer<QAction> softwareUpdateMenuItem_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::function<void()> quit_;
    std::function<std::optional<QColor>()> panelForeground_;
};

}  // namespace velmar::app
