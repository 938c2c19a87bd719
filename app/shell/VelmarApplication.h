#pragma once

#include <QColor>
#include <QTimer>

#include "app/shell/ApplicationPresentationController.h"

#include <QObject>
#include <QSettings>
#include <QStringList>
#include <memory>

#include "app/services/AnalyticsMilestoneStore.h"
#include "app/shell/ApplicationLifecycleDelegate.h"
#include "app/shell/MainWindowRegistry.h"
#include "app/shell/ScreenFactory.h"
#include "app/store/VelmarStore.h"

class QWindow;

namespace velmar::app {

class AppShellView;
class ApplicationPresentationController;
class HelpCommand;
class LoginItemSettingsController;
class MainWindow;
class MenuBarController;
class QuitCommand;
class ReviewRequestCoordinator;
class ReviewRequestHost;
class SoftwareUpdatePresentation;
class ToolkitTranslations;

// Every process-wide object of the shell, built in a fixed order: the window registry, the
// store, the review coordinator, the window with its content, and, at launch, the
// status-item menu.
class VelmarApplication final : public QObject {
    Q_OBJECT
public:
    struct Options {
        QStringList arguments;
        QSettings* settings = nullptr;  // none: the application's own
        std::optional<bool> trayAvailable;  // none: asks `trayAvailability`
        std::function<bool()> trayAvailability;  // none: asks the platform; asked again while there is no tray
        TaskbarEntrySkipping skipTaskbar;  // none: the taskbar entry is left as the desktop has it
        std::function<void(QWindow&)> activateOwnWindow;  // none: the toolkit's own activation
        std::function<std::optional<QColor>()> trayPanelForeground;  // none: the panel's colour is not known
        std::shared_ptr<AnalyticsClient> analyticsClient;  // none: the one the bundle configures
        ScreenFactory screens;  // none: every section shows its empty page
        SettingsScreenFactory settingsScreen;  // none: the settings section as `screens` makes it
    };

    // `makeStore` builds the store from the parts made here: the open dialog over the
    // window and the analytics. The first opening is recorded before the store is made.
    using StoreMaking = std::function<std::unique_ptr<VelmarStore>(VelmarStore::DefaultParts parts)>;
    VelmarApplication(Options options, StoreMaking makeStore);
    ~VelmarApplication() override;

    // Launch: the window is shown, or hidden after a login launch.
    void launch();
    // Another launch or the tray icon asks for the window.
    void reopen();

    VelmarStore& store() const { return *store_; }
    MainWindow& mainWindow() const { return *window_; }
    AppShellView& rootView() const { return *rootView_; }
    MenuBarController& menuBarController() const { return *menuBarController_; }
    HelpCommand& helpCommand() const { return *helpCommand_; }
    QuitCommand& quitCommand() const { return *quitCommand_; }
    ApplicationPresentationController& presentationController() const { return *presentationController_; }
    ApplicationLifecycleDelegate& delegate() { return delegate_; }
    LoginItemSettingsController& loginItemSettingsController() const { return *loginItemSettingsController_; }
    SoftwareUpdatePresentation& softwareUpdatePresentation() const { return *softwareUpdatePresentation_; }
    bool hasTray() const;
    // Asks again whether the desktop has a tray, as a timer does while there is none.
    void recheckTray();

signals:
    // A tray appeared after the start: the icon is in it and the taskbar setting applies.
    void trayBecameAvailable();

private:
    std::unique_ptr<QSettings> ownSettings_;
    QSettings* settings_;
    MainWindowRegistry registry_;
    std::shared_ptr<AnalyticsClient> analyticsClient_;
    std::shared_ptr<AnalyticsMilestoneStore> analyticsMilestones_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<VelmarStore> store_;
    std::unique_ptr<ReviewRequestCoordinator> reviewRequestCoordinator_;
    ApplicationLifecycleDelegate delegate_;
    AppShellView* rootView_ = nullptr;
    HelpCommand* helpCommand_ = nullptr;  // a child of the window
    QuitCommand* quitCommand_ = nullptr;  // a child of the window
    std::unique_ptr<SoftwareUpdatePresentation> softwareUpdatePresentation_;
    std::unique_ptr<LoginItemSettingsController> loginItemSettingsController_;
    std::unique_ptr<ApplicationPresentationController> presentationController_;
    std::unique_ptr<MenuBarController> menuBarController_;
    std::unique_ptr<ReviewRequestHost> reviewRequestHost_;
    std::unique_ptr<ToolkitTranslations> toolkitTranslations_;
    std::shared_ptr<MainWindowPresenter> presenter_;
    QTimer* trayRecheck_ = nullptr;
};

}  // namespace velmar::app
