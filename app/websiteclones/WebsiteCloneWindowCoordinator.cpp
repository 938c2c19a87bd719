#include "app/websiteclones/WebsiteCloneWindowCoordinator.h"

#include <QCloseEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineProfile>

#include "app/kit/AccessibleControls.h"
#include "app/websiteclones/WebsiteCloneBrowserSession.h"
#include "app/websiteclones/WebsiteCloneBrowserView.h"
#include "app/websiteclones/WebsiteCloneBrowserWindowController.h"
#include "app/websiteclones/WebsiteCloneContentMode.h"
#include "app/websiteclones/WebsiteCloneWindowPlacement.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

using namespace std::chrono_literals;

constexpr int tabStripHeight = 39;
constexpr QSize minimumContentSize(320, 360);
// How long a new window's placement by the window manager is waited for.
constexpr auto placementPatience = 2s;

}  // namespace

Expected<std::unique_ptr<WebsiteCloneWindowGroup>, WebsiteCloneError> WebsiteCloneWindowGroup::make(
    const WebsiteCloneProfile& profile, const core::WebsiteDataStore& dataStore,
    std::shared_ptr<const Localization> localization) {
    QUrl start(QString::fromStdString(profile.startURLString), QUrl::StrictMode);
    if (!start.isValid() || start.scheme().isEmpty()) return unexpected(WebsiteCloneError::invalidURL);
    if (dataStore.storageFolder.empty()) return unexpected(WebsiteCloneError::dataStoreCreationFailed);

    // Drawn meanwhile on a worker: the first window's profile starts the engine, which takes
    // longer than drawing them all.
    WebsiteCloneBrowserView::prepareSymbols(QApplication::palette());
    std::unique_ptr<WebsiteCloneWindowGroup> group(new WebsiteCloneWindowGroup());
    auto* webProfile = new QWebEngineProfile(QString::fromStdString(profile.id.text()));
    webProfile->setPersistentStoragePath(QString::fromStdString(dataStore.storageFolder.string()));
    webProfile->setCachePath(QString::fromStdString(dataStore.cacheFolder.string()));
    webProfile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    group->webProfile_ = webProfile;
    group->session_ = new WebsiteCloneBrowserSession(profile, webProfile, localization, 250ms);
    // The page starts loading before the window's own parts are made: the engine starts the
    // page's process and fetches the page meanwhile.
    group->session_->loadStartPage();
    group->window_ = new QWidget();
    group->window_->setObjectName(QStringLiteral("websiteCloneWindow"));
    // A plain widget window would be read as a pane, not as a window of its own.
    announceAs(*group->window_, QAccessible::Window);
    group->window_->setWindowTitle(QString::fromStdString(profile.name));
    group->window_->setMinimumSize(minimumContentSize);
    auto* layout = new QVBoxLayout(group->window_);
    layout->setContentsMargins(0, 0, 0, 0);
    group->view_ = new WebsiteCloneBrowserView(*group->session_, localization, group->window_);
    layout->addWidget(group->view_);
    group->windowController_ = new WebsiteCloneBrowserWindowController(group->window_, localization, group.get());
    QPointer<WebsiteCloneBrowserWindowController> controller(group->windowController_);
    group->view_->setNewTabMenu([controller](QWidget* parent) { return controller->makeExistingClonesMenu(parent); });
    group->window_->resize(group->adaptiveContentSize_);
    group->window_->installEventFilter(group.get());

    auto* raw = group.get();
    group->session_->onDevicePresetChange = [raw](WebsiteCloneDevicePreset preset) {
        return raw->requestDevicePreset(preset);
    };
    // The tab strip comes and goes with the second tab: the window makes room for it.
    QObject::connect(group->session_, &WebsiteCloneBrowserSession::tabsChanged, raw,
                     [raw, wasMany = false]() mutable {
                         bool many = raw->session_->tabs().size() >= 2;
                         if (many == wasMany) return;
                         wasMany = many;
                         raw->applyDevicePreset();
                     });
    return group;
}

WebsiteCloneWindowGroup::~WebsiteCloneWindowGroup() {
    if (session_) session_->tearDown();
    // Pages first, then the window, then the profile they used.
    delete session_;
    delete window_;
    delete webProfile_;
}

bool WebsiteCloneWindowGroup::requestDevicePreset(WebsiteCloneDevicePreset preset) {
    if (session_->devicePreset() == WebsiteCloneDevicePreset::adaptive)
        adaptiveContentSize_ = view_->size();
    if (!onDevicePresetChange || !onDevicePresetChange(preset)) return false;
    // The session takes the preset once this answers; the window follows it then.
    QTimer::singleShot(0, this, [this] { applyDevicePreset(); });
    return true;
}

void WebsiteCloneWindowGroup::applyDevicePreset() {
    auto preset = devicePresetContentSize(session_->devicePreset());
    QSize content = preset.value_or(adaptiveContentSize_);
    // The page's box plus whatever the view shows around it, measured once the view's parts
    // are laid out (before the window is first shown they have not been yet).
    if (preset) {
        for (QLayout* layout : {window_->layout(), view_->layout()})
            if (layout) layout->activate();
        auto chrome = view_->size() - view_->findChild<QWidget*>(QStringLiteral("websiteCloneContent"))->size();
        if (session_->tabs().size() < 2) content += QSize(0, chrome.height());
        else content += QSize(0, std::max(chrome.height(), tabStripHeight));
    }
    auto* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), content);
    isApplyingProgrammaticResize_ = true;
    if (!window_->isVisible()) {
        // A new window only gets its size: the window manager places it where the desktop
        // places new windows (its own position would put the title bar above the screen). The
        // size leaves room for the frame the other windows have, so that the whole window fits.
        window_->resize(placedContent(QRect(available.topLeft(), content), content, frameOfShownWindows(), available,
                                      minimumContentSize)
                            .size());
    } else {
        window_->setGeometry(placedContent(window_->geometry(), content, frameMargins(), available, minimumContentSize));
    }
    isApplyingProgrammaticResize_ = false;
}

QMargins WebsiteCloneWindowGroup::frameMargins() const {
    const QRect frame = window_->frameGeometry();
    const QRect inner = window_->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

void WebsiteCloneWindowGroup::keepPlacedWindowOnScreen() {
    // Known once the window manager has framed the window; without one there is no frame and
    // the window stays where it was put.
    const QMargins margins = frameMargins();
    if (margins.isNull()) return;
    awaitingPlacement_ = false;
    auto* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    if (available.contains(window_->frameGeometry())) return;
    isApplyingProgrammaticResize_ = true;
    window_->setGeometry(placedContent(window_->geometry(), window_->size(), margins, available, minimumContentSize));
    isApplyingProgrammaticResize_ = false;
}

void WebsiteCloneWindowGroup::show() {
    applyDevicePreset();
    // Where the window manager puts the new window is looked at once it has: a placement that
    // runs past the screen's edge (a tall window under the pointer, say) is moved onto it.
    awaitingPlacement_ = true;
    QTimer::singleShot(placementPatience, this, [this] { awaitingPlacement_ = false; });
    // The keyboard starts in the page, as in a browser, not on the first toolbar button: a
    // reader's user follows a link with Return from the start.
    session_->activeWebView()->setFocus(Qt::ActiveWindowFocusReason);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WebsiteCloneWindowGroup::focus() {
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WebsiteCloneWindowGroup::close() {
    session_->tearDown();
    window_->removeEventFilter(this);
    window_->hide();
    markClosed();
}

void WebsiteCloneWindowGroup::markClosed() {
    if (didClose_) return;
    didClose_ = true;
    // A copy: telling the coordinator may end this group.
    if (auto closing = onClose) closing();
}

bool WebsiteCloneWindowGroup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::Close) {
            session_->tearDown();
            // Told after the close event is done with the window.
            QTimer::singleShot(0, this, [this] { markClosed(); });
        } else if (event->type() == QEvent::Resize && !isApplyingProgrammaticResize_ &&
                   session_->devicePreset() == WebsiteCloneDevicePreset::adaptive && window_->isVisible()) {
            adaptiveContentSize_ = window_->size();
        }
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && awaitingPlacement_ &&
            window_->isVisible())
            keepPlacedWindowOnScreen();
    }
    return QObject::eventFilter(watched, event);
}

WebsiteCloneWindowCoordinator::WebsiteCloneWindowCoordinator(std::shared_ptr<const Localization> localization,
                                                             QObject* parent)
    : QObject(parent), localization_(std::move(localization)) {}

WebsiteCloneWindowCoordinator::~WebsiteCloneWindowCoordinator() { closeAllWindows(); }

WebsiteCloneWindowGroup* WebsiteCloneWindowCoordinator::group(const Uuid& websiteCloneID) const {
    auto found = groups_.find(websiteCloneID);
    return found == groups_.end() ? nullptr : found->second.get();
}

QCoro::Task<Expected<void, WebsiteCloneError>> WebsiteCloneWindowCoordinator::openWindow(
    WebsiteCloneProfile profile, core::WebsiteDataStore dataStore) {
    auto id = profile.id;
    if (auto* open = group(id)) {
        open->focus();
        if (callbacks.onOpenStateChange) callbacks.onOpenStateChange(id, true);
        co_return Expected<void, WebsiteCloneError>{};
    }
    VELMAR_CO_TRY(auto made, WebsiteCloneWindowGroup::make(profile, dataStore, localization_));
    auto* group = made.get();
    QPointer<WebsiteCloneWindowCoordinator> self(this);
    group->onClose = [self, id] {
        if (self) self->release(id);
    };
    group->onDevicePresetChange = [self, id](WebsiteCloneDevicePreset preset) {
        return self && self->callbacks.onDevicePresetChange && self->callbacks.onDevicePresetChange(id, preset);
    };
    auto& controller = group->windowController();
    controller.availableClones = [self] {
        return self && self->callbacks.availableWebsiteClones ? self->callbacks.availableWebsiteClones()
                                                               : std::vector<WebsiteCloneProfile>{};
    };
    controller.isCloneOpen = [self](const Uuid& other) { return self && self->isWindowOpen(other); };
    auto launchFailure = localization_->text("website_clone.error.launch"_key, AppLanguage::system);
    controller.openClone = [self, launchFailure](Uuid other) -> QCoro::Task<std::optional<std::string>> {
        // A copy in the frame: the compiler mishandles returning a capture from a coroutine.
        std::optional<std::string> failure = launchFailure;
        if (self)
            if (auto* open = self->group(other)) {
                open->focus();
                co_return std::nullopt;
            }
        if (!self || !self->callbacks.openExistingWebsiteClone) co_return failure;
        auto opening = self->callbacks.openExistingWebsiteClone(other);
        co_return co_await std::move(opening);
    };
    groups_.emplace(id, std::move(made));
    group->show();
    if (callbacks.onOpenStateChange) callbacks.onOpenStateChange(id, true);
    co_return Expected<void, WebsiteCloneError>{};
}

void WebsiteCloneWindowCoordinator::closeWindow(const Uuid& websiteCloneID) {
    auto found = groups_.find(websiteCloneID);
    if (found == groups_.end()) return;
    auto closing = std::move(found->second);
    groups_.erase(found);
    closing->onClose = nullptr;  // the store is told here, once
    closing->close();
    if (callbacks.onOpenStateChange) callbacks.onOpenStateChange(websiteCloneID, false);
    // Destroyed in order now, so that the clone's data store is free once this returns.
    closing.reset();
}

void WebsiteCloneWindowCoordinator::release(const Uuid& websiteCloneID) {
    auto found = groups_.find(websiteCloneID);
    if (found == groups_.end()) return;
    auto closing = std::move(found->second);
    groups_.erase(found);
    if (callbacks.onOpenStateChange) callbacks.onOpenStateChange(websiteCloneID, false);
    // Destroyed in order now, so that the clone's data store is free once this returns.
    closing.reset();
}

void WebsiteCloneWindowCoordinator::closeAllWindows() {
    while (!groups_.empty()) closeWindow(groups_.begin()->first);
}

}  // namespace velmar::app
