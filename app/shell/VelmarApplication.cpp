/*
 * Builds the shell's long-lived objects and wires them together, then drives launch, reopening and
 * the wait for a tray. The constructor makes the window, the store, the screens and the
 * controllers, and leaves callbacks with the registry and the delegate; launch() then registers
 * the window and lets the delegate act on it. Language changes reach the title, the font and the
 * toolkit's texts through the store's signal. The order of construction matters, since later parts
 * hold references or pointers to earlier ones, and the destructor takes the window down before the
 * store.
 */
#include "app/shell/VelmarApplication.h"

#include <QApplication>
#include <QFile>
#include <QPointer>

#include "app/kit/InterfaceFont.h"
#include "app/services/AnalyticsClientFactory.h"
#include "app/services/LoginItemService.h"
#include "app/services/ReviewRequestCoordinator.h"
#include "app/services/SoftwareUpdatePresentation.h"
#include "app/shell/AppShellView.h"
#include "app/shell/ApplicationOpenDialog.h"
#include "app/shell/ApplicationPresentationController.h"
#include "app/shell/DialogFocusReturn.h"
#include "app/shell/HelpCommand.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuBarController.h"
#include "app/shell/QuitCommand.h"
#include "app/shell/ReviewRequestHost.h"
#include "app/shell/ToolkitTranslations.h"
#include "app/store/VelmarStore.h"
#include "app/model/Bundle.h"
#include "platform/plist/PropertyList.h"

namespace velmar::app {
namespace {

constexpr std::uint64_t reviewDelayNanoseconds = 2'000'000'000;
constexpr int trayRecheckMilliseconds = 2000;

class QtApplicationActivator final : public ApplicationActivating {
public:
    void activate(bool) override {
        if (auto* window = QApplication::activeWindow()) window->activateWindow();
    }
};

// The running bundle's Info.plist values that choose the analytics client and the update
// provider, each only when it has the type they read.
QVariantMap mainInfoDictionary() {
    QVariantMap info;
    auto dictionary = Bundle::main().infoDictionary();
    if (!dictionary) return info;
    plist::Value values(std::move(*dictionary));
    for (const char* key : {distributionChannelInfoKey, analyticsAppIDInfoKey, analyticsEndpointInfoKey,
                            updateFeedInfoKey, updatePublicKeyInfoKey})
        if (auto value = values.string(key)) info.insert(QLatin1String(key), QString::fromStdString(*value));
    if (auto automatic = values.boolean(updateAutomaticChecksKey))
        info.insert(QLatin1String(updateAutomaticChecksKey), *automatic);
    return info;
}

}  // namespace

// Settings passed in are borrowed and have to outlive this object; ownSettings_ is filled only
// when none are given. The shared_ptr made from an empty owner and settings_ carries the pointer
// without owning it, so its release deletes nothing. The initialisers follow the order of the
// members in the class, which is why settings_ can read ownSettings_.
VelmarApplication::VelmarApplication(Options options, StoreMaking makeStore)
    : ownSettings_(options.settings ? nullptr : std::make_unique<QSettings>()),
      settings_(options.settings ? options.settings : ownSettings_.get()),
      analyticsClient_(options.analyticsClient ? options.analyticsClient
                                               : makeAnalyticsClient(mainInfoDictionary(), options.arguments)),
      // The settings outlive the store, which holds the milestones.
      analyticsMilestones_(std::make_shared<AnalyticsMilestoneStore>(std::shared_ptr<QSettings>(std::shared_ptr<QSettings>(), settings_))),
      delegate_(std::make_shared<AutostartArgumentLoginItemLaunchDetector>(options.arguments)) {
    // Made before the store, because the store's open dialog takes this window as its parent.
    window_ = std::make_unique<MainWindow>(settings_);
    new DialogFocusReturn(options.activateOwnWindow, this);
    QVariantMap info = mainInfoDictionary();
    auto channel = distributionChannelOf(info);
    recordAppFirstOpened(*analyticsClient_, *analyticsMilestones_, channel);
    VelmarStore::DefaultParts parts;
    // The store outlives the window during destruction, so the callback holds a QPointer, which
    // turns null when the window goes instead of dangling.
    parts.openDialog = [window = QPointer<QWidget>(window_.get())](const BundleChoice& choice) {
        return chooseApplicationBundles(window.data(), choice);
    };
    parts.analyticsClient = analyticsClient_;
    parts.analyticsMilestoneStore = analyticsMilestones_;
    parts.distributionChannel = channel;
    // The result is dereferenced from the next statement on, so makeStore must not return null.
    store_ = makeStore(std::move(parts));
    // Before the screens are made, which size themselves by it.
    applyInterfaceFont(store_->resolvedAppLanguage());
    reviewRequestCoordinator_ = std::make_unique<ReviewRequestCoordinator>(store_->services().reviewCampaignService, false,
                                                                           reviewDelayNanoseconds);

    rootView_ = new AppShellView(*store_);
    // A factory that returns null for a section leaves that section's page as the view made it.
    if (options.screens)
        for (auto section : {SidebarSection::workspaces, SidebarSection::clones, SidebarSection::applicationUninstall,
                             SidebarSection::settings})
            if (QWidget* screen = options.screens(section, *store_)) rootView_->setSectionScreen(section, screen);
    // The window takes ownership of the view here; rootView_ is a plain pointer that is valid as
    // long as the window.
    window_->setCentralWidget(rootView_);
    window_->setMinimumSize(rootView_->minimumSize());
    auto updateTitle = [this] { window_->setWindowTitle(QString::fromStdString(store_->applicationDisplayName())); };
    updateTitle();
    // With the window as context, the connection ends when the window is destroyed, before the
    // store is.
    connect(store_.get(), &VelmarStore::appLanguageChanged, window_.get(), updateTitle);
    toolkitTranslations_ = std::make_unique<ToolkitTranslations>();
    toolkitTranslations_->apply(store_->resolvedAppLanguage());
    // Repeats for a new language what was done once at the start for the first one.
    connect(store_.get(), &VelmarStore::appLanguageChanged, this, [this] {
        toolkitTranslations_->apply(store_->resolvedAppLanguage());
        applyInterfaceFont(store_->resolvedAppLanguage());
    });
    helpCommand_ = new HelpCommand(*store_, *window_);
    quitCommand_ = new QuitCommand(*store_, *window_);

    // The settings are again passed without ownership.
    softwareUpdatePresentation_ = std::make_unique<SoftwareUpdatePresentation>(
        makeSoftwareUpdateProvider(channel, info, std::shared_ptr<QSettings>(std::shared_ptr<QSettings>(), settings_)));
    loginItemSettingsController_ = std::make_unique<LoginItemSettingsController>(
        std::make_shared<XdgAutostartLoginItemService>(QCoreApplication::applicationFilePath()));
    // A fixed answer wins, even a fixed "no"; without one the given function is used, and with
    // neither the controller receives an empty optional.
    menuBarController_ = options.trayAvailable || !options.trayAvailability
                             ? std::make_unique<MenuBarController>(options.trayAvailable)
                             : std::make_unique<MenuBarController>(options.trayAvailability);
    // The tray is asked for at the time of use, not remembered, because it may appear later.
    auto policy = std::make_shared<WindowTaskbarPolicy>(
        window_.get(), [menu = menuBarController_.get()] { return menu->hasTray(); }, options.skipTaskbar);
    presentationController_ = std::make_unique<ApplicationPresentationController>(*settings_, policy);
    // A desktop's panel, and its tray, may start after the application (a login start).
    if (!options.trayAvailable && !menuBarController_->hasTray()) {
        trayRecheck_ = new QTimer(this);
        trayRecheck_->setInterval(trayRecheckMilliseconds);
        connect(trayRecheck_, &QTimer::timeout, this, &VelmarApplication::recheckTray);
        trayRecheck_->start();
    }
    menuBarController_->setPanelForeground(options.trayPanelForeground);
    // Asked at the time of use as well, so a tray found by recheckTray() counts from then on.
    delegate_.setCanHideWindow([menu = menuBarController_.get()] { return menu->hasTray(); });
    reviewRequestHost_ = std::make_unique<ReviewRequestHost>(*store_, registry_, *reviewRequestCoordinator_);
    // Runs after the loop over `screens` because it needs the controllers built since; a screen
    // made here replaces the settings section set there, and null keeps the earlier one.
    if (options.settingsScreen)
        if (QWidget* screen = options.settingsScreen(
                *store_, {*presentationController_, *loginItemSettingsController_, softwareUpdatePresentation_.get()}))
            rootView_->setSectionScreen(SidebarSection::settings, screen);

    // The window exists from the start; it registers once, and the placement follows.
    presenter_ = std::make_shared<MainWindowPresenter>(registry_, std::make_shared<QtApplicationActivator>());
    // Has to be in place before launch() registers the window.
    registry_.setOnWindowRegistered([this] { delegate_.processPendingWindowActions(); });
    // Merely stored here: the menu is configured when the delegate runs this, by which time
    // presenter_ is set.
    delegate_.setOnLaunch([this] { menuBarController_->configure(*store_, presenter_, softwareUpdatePresentation_.get()); });
    delegate_.setMainWindowPresenter(presenter_);
}

VelmarApplication::~VelmarApplication() {
    // The window's content refers to the store: it goes first.
    reviewRequestHost_.reset();
    // window_ is declared before store_, so destruction in reverse order of declaration would free
    // the store first; the explicit reset turns that round.
    window_.reset();
}

// Registration sits between the two delegate calls, after the delegate has prepared for launch and
// before it finishes. The review host comes last, once the window has been dealt with.
void VelmarApplication::launch() {
    delegate_.willFinishLaunching();
    registry_.registerWindow(window_.get(), *window_);
    delegate_.didFinishLaunching();
    reviewRequestHost_->appear();
}

bool VelmarApplication::hasTray() const { return menuBarController_->hasTray(); }

void VelmarApplication::recheckTray() {
    // While there is still no tray nothing changes and the timer keeps running.
    if (!menuBarController_->recheckTray()) return;
    // There is no timer when a tray was found at the start or the answer was fixed, and this
    // method can also be called from outside.
    if (trayRecheck_) trayRecheck_->stop();
    // The taskbar policy depends on hasTray(), so it is applied again before listeners hear of the
    // tray.
    presentationController_->reapply();
    emit trayBecameAvailable();
}

void VelmarApplication::reopen() { delegate_.handleReopen(); }

}  // namespace velmar::app
