/*
 * Turns the store's state into a tray icon and a menu, and menu choices into launches, window
 * requests and update checks. configure supplies the store and connects its change signals to
 * rebuildMenu, which makes a fresh model and replaces the whole menu. Actions carry their entry's
 * or workspace's id as text, which is parsed again when they are triggered. The icon and the menu
 * are made independently, so either can come first: makeMenu attaches the menu if an icon exists,
 * and recheckTray rebuilds after adding a late icon.
 */
#include "app/shell/MenuBarController.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QTimer>

#include "app/services/SoftwareUpdatePresentation.h"
#include "app/shell/StatusIconTemplate.h"
#include "app/kit/DeferredIcon.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

constexpr int menuImageSize = 16;

QString qt(const std::string& text) { return QString::fromStdString(text); }

QColor menuTextColour() { return QApplication::palette().color(QPalette::WindowText); }

// Menu symbols are drawn in the menu's text colour, as templates would be.
QIcon menuSymbol(const std::string& name) { return symbolIcon(name, menuTextColour()); }

// An entry's picture: the icon the store has for it, else its symbol.
QIcon entryPicture(const VelmarStore* store, const MenuBarMenuModel::EntryItem& entry, const QColor& symbolColour) {
    // Stays empty, or becomes empty again, when the store has no icon or the website's data cannot
    // be decoded; each of these cases ends at the symbol below.
    std::optional<QImage> image;
    switch (entry.kind) {
    case WorkspaceEntryKind::website:
    case WorkspaceEntryKind::websiteClone:
        // Absent data and present but empty data are treated alike: no decoding is tried.
        if (const auto& data = entry.websiteIconData; data && !data->empty()) {
            image.emplace();
            if (!image->loadFromData(reinterpret_cast<const uchar*>(data->data()), static_cast<int>(data->size())))
                image.reset();
        }
        break;
    case WorkspaceEntryKind::clone:
        if (store) image = store->clones().cloneIconForID(entry.referenceID);
        break;
    case WorkspaceEntryKind::originalApplication:
        if (store) image = store->clones().cloneIcon(entry.referenceID);
        break;
    }
    // Icons show in their own colours; without one, the entry's symbol as a template.
    if (image && !image->isNull())
        return QIcon(QPixmap::fromImage(image->scaled(menuImageSize, menuImageSize, Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation)));
    return symbolIcon(entry.symbolName, symbolColour);
}

}  // namespace

// A fixed answer becomes a function that keeps giving it, so with false a later recheckTray never
// finds a tray.
MenuBarController::MenuBarController(std::optional<bool> trayAvailable, QObject* parent)
    : MenuBarController(trayAvailable ? std::function<bool()>([fixed = *trayAvailable] { return fixed; })
                                      : std::function<bool()>(&QSystemTrayIcon::isSystemTrayAvailable),
                        parent) {}

// trayAvailability_ is declared before trayAvailable_, so the function has been moved into its
// member by the time it is called for the first answer.
MenuBarController::MenuBarController(std::function<bool()> trayAvailability, QObject* parent)
    : QObject(parent),
      trayAvailability_(std::move(trayAvailability)),
      trayAvailable_(trayAvailability_()),
      quit_([] { QCoreApplication::quit(); }) {}

bool MenuBarController::recheckTray() {
    // Once a tray has been found the platform is not asked again, so trayBecameAvailable is
    // emitted at most once.
    if (trayAvailable_ || !trayAvailability_()) return false;
    trayAvailable_ = true;
    // Before configure there is no store to take a name from. Setting the flag is then enough,
    // because configure makes the icon itself.
    if (configured_ && store_) {
        makeTrayIcon();
        // The menu may already exist from the time without a tray; making it again is what
        // attaches it to the new icon.
        rebuildMenu();
    }
    emit trayBecameAvailable();
    return true;
}

// Needs store_ for the tool tip, and sets trayIcon_ first because configureStatusButton writes to
// it. The icon is a child of this controller, which deletes it.
void MenuBarController::makeTrayIcon() {
    trayIcon_ = new QSystemTrayIcon(this);
    configureStatusButton(qt(store_->applicationDisplayName()));
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens the window; other activations, such as the one asking for the
        // context menu, are ignored here.
        if (reason == QSystemTrayIcon::Trigger) openMainWindow();
    });
    trayIcon_->show();
}

MenuBarController::~MenuBarController() = default;

void MenuBarController::configure(VelmarStore& store, std::shared_ptr<MainWindowPresenting> presenter,
                                  SoftwareUpdatePresentation* softwareUpdatePresentation,
                                  std::shared_ptr<MenuBarLaunching> launcher) {
    // A second pass would connect every signal twice and make another icon.
    if (configured_) return;
    configured_ = true;
    store_ = &store;
    presenter_ = std::move(presenter);
    softwareUpdatePresentation_ = softwareUpdatePresentation;
    if (!launcher) launcher = std::make_shared<StoreMenuBarLauncher>(store);
    launchCoordinator_ = std::make_unique<MenuBarLaunchCoordinator>(store, std::move(launcher));
    // Comes after store_ is set, because the icon's tool tip is the store's application name.
    if (trayAvailable_) makeTrayIcon();
    // Clones and resolutions change only the entries' icons, which are read from the store.
    connect(&store.workspaces(), &WorkspaceStore::workspacesChanged, this, &MenuBarController::rebuildMenu);
    connect(&store, &VelmarStore::appLanguageChanged, this, &MenuBarController::rebuildMenu);
    connect(&store.clones(), &CloneStore::clonesChanged, this, &MenuBarController::rebuildMenu);
    connect(&store.applications(), &ApplicationStore::applicationResolutionsChanged, this, &MenuBarController::rebuildMenu);
    // The first menu waits for the event loop, so the main window paints before hundreds of
    // entries are made; whoever asks for the menu sooner has it made then.
    QTimer::singleShot(0, this, [this] { menu(); });
}

QMenu* MenuBarController::menu() {
    // Before configure this returns null. Afterwards the first caller builds the menu, and the
    // timer's later call finds it there and does nothing.
    if (!menu_ && configured_) rebuildMenu();
    return menu_.get();
}

QAction* MenuBarController::softwareUpdateMenuItem() {
    // Makes sure a menu has been built, since the item exists only as part of one. The result is
    // still null when no update check is offered.
    menu();
    return softwareUpdateMenuItem_;
}

void MenuBarController::configureStatusButton(const QString& applicationName) {
    auto image = makeTemplateStatusIcon(statusIconSource());
    if (!image) return;
    // Trays here draw images as they are, on panels of any colour.
    trayIcon_->setIcon(QIcon(QPixmap::fromImage(statusIconForPanel(*image, panelForeground_ ? panelForeground_() : std::nullopt))));
    trayIcon_->setToolTip(applicationName);
}

void MenuBarController::rebuildMenu() {
    // Null before configure and also after the store is destroyed, as store_ is a QPointer.
    if (!store_) return;
    std::string name = store_->applicationDisplayName();
    if (trayIcon_) trayIcon_->setToolTip(qt(name));
    bool wantsUpdate = softwareUpdatePresentation_ && softwareUpdatePresentation_->provider();
    // The raw pointer is enough here: the lookup is used only while make runs, inside this call.
    auto text = [store = store_.data()](TextKey key, const TextArguments& arguments) {
        return store->localizedText(key, arguments);
    };
    makeMenu(MenuBarMenuModel::make(store_->workspaces().workspaces(), text, name, wantsUpdate));
}

// Builds the new menu completely before it replaces the old one. With workspaces A, B and C, A's
// title and entries stand directly in the menu, while B and C each get a submenu with a launch-all
// action.
void MenuBarController::makeMenu(const MenuBarMenuModel& model) {
    auto menu = std::make_unique<QMenu>();
    connect(menu.get(), &QMenu::aboutToShow, this, &MenuBarController::menuWillOpen);
    menu->addAction(plainMenuText(qt(model.openMainWindowTitle)), this, &MenuBarController::openMainWindow);
    menu->addSeparator();
    if (model.workspaces.empty()) {
        // Without workspaces, two disabled lines stand in for the list: its title and the text
        // saying it is empty.
        menu->addAction(qt(model.spacesTitle))->setEnabled(false);
        menu->addAction(qt(model.emptySpacesTitle))->setEnabled(false);
    } else {
        const auto& first = model.workspaces.front();
        menu->addAction(plainMenuText(qt(first.title)))->setEnabled(false);
        addEntryItems(first, *menu, false);
        if (model.workspaces.size() > 1) menu->addSeparator();
        // Starting at the second element is valid because this branch has at least one workspace;
        // with exactly one the loop does not run.
        for (auto workspace = model.workspaces.begin() + 1; workspace != model.workspaces.end(); ++workspace) {
            QMenu* submenu = menu->addMenu(plainMenuText(qt(workspace->title)));
            addEntryItems(*workspace, *submenu, true);
        }
    }
    menu->addSeparator();
    // The old item belongs to the menu about to be replaced. Clearing the pointer keeps it from
    // being used when the new model has no update title.
    softwareUpdateMenuItem_ = nullptr;
    if (model.softwareUpdateTitle) {
        softwareUpdateMenuItem_ = menu->addAction(menuSymbol("arrow.triangle.2.circlepath"),
                                                  qt(*model.softwareUpdateTitle), this,
                                                  &MenuBarController::checkForUpdates);
        updateSoftwareUpdateItem();
        menu->addSeparator();
    }
    // quit_ is read when the action fires, so a handler set after the menu was built still takes
    // effect.
    menu->addAction(plainMenuText(qt(model.quitTitle)), this, [this] { quit_(); });
    // The tray gets the new menu before the assignment below deletes the old one, so it is not
    // left holding a deleted menu.
    if (trayIcon_) trayIcon_->setContextMenu(menu.get());
    menu_ = std::move(menu);
}

void MenuBarController::addEntryItems(const MenuBarMenuModel::WorkspaceItem& workspace, QMenu& menu, bool submenu) {
    if (submenu) {
        QAction* launchAll = menu.addAction(menuSymbol("play.fill"), qt(workspace.launchAllTitle));
        launchAll->setData(qt(workspace.id.text()));
        // An empty workspace keeps its launch-all action, but disabled and with no separator after
        // it.
        launchAll->setEnabled(!workspace.entries.empty());
        connect(launchAll, &QAction::triggered, this, [this, launchAll] { launchWorkspace(launchAll); });
        if (!workspace.entries.empty()) menu.addSeparator();
    }
    for (const auto& entry : workspace.entries) {
        QAction* item = menu.addAction(entryImage(entry), plainMenuText(qt(entry.title)));
        // The id travels with the action as text, so a click does not depend on the model, which
        // is gone once the menu is built.
        item->setData(qt(entry.id.text()));
        connect(item, &QAction::triggered, this, [this, item] { launchEntry(item); });
    }
}

QIcon MenuBarController::entryImage(const MenuBarMenuModel::EntryItem& entry) const {
    // Read and scaled when the menu first shows the entry: a menu of every workspace's
    // entries would otherwise load hundreds of icons before the window first paints.
    return deferredIcon([store = store_, entry, symbolColour = menuTextColour()] {
        return entryPicture(store.data(), entry, symbolColour);
    });
}

void MenuBarController::menuWillOpen() {
    // Refreshed before the item is updated, so its enabled state comes from the new answer.
    if (softwareUpdatePresentation_) softwareUpdatePresentation_->refresh();
    updateSoftwareUpdateItem();
}

void MenuBarController::updateSoftwareUpdateItem() {
    if (softwareUpdateMenuItem_)
        softwareUpdateMenuItem_->setEnabled(softwareUpdatePresentation_ &&
                                            softwareUpdatePresentation_->canCheckForUpdates());
}

void MenuBarController::openMainWindow() {
    if (presenter_) presenter_->showMainWindow();
}

void MenuBarController::checkForUpdates() {
    // Asked again at the click, because the answer may have changed since the item was enabled.
    // The provider is checked separately, as it may be absent.
    if (softwareUpdatePresentation_ && softwareUpdatePresentation_->canCheckForUpdates()) {
        if (auto* provider = softwareUpdatePresentation_->provider()) provider->checkForUpdates();
        softwareUpdatePresentation_->refresh();
    }
    updateSoftwareUpdateItem();
}

void MenuBarController::launchWorkspace(const QAction* item) {
    auto id = Uuid::parse(item->data().toString().toStdString());
    // Text that does not parse as an id launches nothing. The returned task is dropped: QCoro
    // tasks start at once and run on without being awaited.
    if (launchCoordinator_ && id) launchCoordinator_->launchWorkspace(*id);
}

void MenuBarController::launchEntry(const QAction* item) {
    auto id = Uuid::parse(item->data().toString().toStdString());
    if (launchCoordinator_ && id) launchCoordinator_->launchEntry(*id);
}

}  // namespace velmar::app
