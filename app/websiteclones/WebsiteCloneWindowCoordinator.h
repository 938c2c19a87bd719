#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "app/model/Localization.h"
#include "app/store/WebsiteCloneServices.h"

class QWebEngineProfile;

namespace velmar::app {

class WebsiteCloneBrowserSession;
class WebsiteCloneBrowserView;
class WebsiteCloneBrowserWindowController;

// One website clone's window: its own profile over the clone's data store, the browser
// session with the clone's tabs, and the window showing them, sized for the device preset.
// Destroyed in order (pages, window, profile) so that the last cookies reach the disk.
class WebsiteCloneWindowGroup final : public QObject {
    Q_OBJECT

public:
    static Expected<std::unique_ptr<WebsiteCloneWindowGroup>, WebsiteCloneError> make(
        const WebsiteCloneProfile& profile, const core::WebsiteDataStore& dataStore,
        std::shared_ptr<const Localization> localization);
    ~WebsiteCloneWindowGroup() override;

    WebsiteCloneBrowserSession& session() { return *session_; }
    QWidget& window() { return *window_; }
    WebsiteCloneBrowserView& view() { return *view_; }
    WebsiteCloneBrowserWindowController& windowController() { return *windowController_; }

    std::function<void()> onClose;
    std::function<bool(WebsiteCloneDevicePreset)> onDevicePresetChange;

    // The window, its start page loading since the group was made.
    void show();
    void focus();
    void close();
    // The window's content made the preset's size (the free size for `adaptive`): a new
    // window's position is left to the window manager; a shown one keeps its horizontal centre
    // and top edge, its frame kept on the screen.
    void applyDevicePreset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WebsiteCloneWindowGroup() = default;
    bool requestDevicePreset(WebsiteCloneDevicePreset preset);
    void markClosed();
    // The window manager's frame around the shown window (none without one).
    QMargins frameMargins() const;
    // A new window the window manager placed partly off the screen is moved onto it.
    void keepPlacedWindowOnScreen();

    QWebEngineProfile* webProfile_ = nullptr;
    WebsiteCloneBrowserSession* session_ = nullptr;
    QWidget* window_ = nullptr;
    WebsiteCloneBrowserView* view_ = nullptr;
    WebsiteCloneBrowserWindowController* windowController_ = nullptr;
    QSize adaptiveContentSize_{1080, 760};
    bool isApplyingProgrammaticResize_ = false;
    bool awaitingPlacement_ = false;
    bool didClose_ = false;
};

// The website-clone windows: at most one per clone, brought forward when opened again,
// reporting opened and closed windows and preset changes to the store.
class WebsiteCloneWindowCoordinator final : public QObject, public WebsiteCloneWindowServing {
    Q_OBJECT

public:
    explicit WebsiteCloneWindowCoordinator(std::shared_ptr<const Localization> localization, QObject* parent = nullptr);
    ~WebsiteCloneWindowCoordinator() override;

    QCoro::Task<Expected<void, WebsiteCloneError>> openWindow(WebsiteCloneProfile profile,
                                                              core::WebsiteDataStore dataStore) override;
    void closeWindow(const Uuid& websiteCloneID) override;
    bool isWindowOpen(const Uuid& websiteCloneID) const override { return groups_.contains(websiteCloneID); }
    WebsiteCloneWindowGroup* group(const Uuid& websiteCloneID) const;
    // Every window closed in order; on quit, before the engine goes.
    void closeAllWindows();

private:
    void release(const Uuid& websiteCloneID);

    std::shared_ptr<const Localization> localization_;
    std::map<Uuid, std::unique_ptr<WebsiteCloneWindowGroup>> groups_;
};

}  // namespace velmar::app
