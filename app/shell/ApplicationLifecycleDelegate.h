#pragma once

#include <QStringList>
#include <functional>
#include <memory>

#include "app/shell/MainWindowPresenter.h"

namespace velmar::app {

class LoginItemLaunchDetecting {
public:
    virtual ~LoginItemLaunchDetecting() = default;
    virtual bool isLoginItemLaunch() const = 0;
};

// A login launch is the one our autostart entry makes: it passes the autostart argument.
class AutostartArgumentLoginItemLaunchDetector final : public LoginItemLaunchDetecting {
public:
    explicit AutostartArgumentLoginItemLaunchDetector(QStringList arguments) : arguments_(std::move(arguments)) {}
    bool isLoginItemLaunch() const override;

private:
    QStringList arguments_;
};

// Decides what happens to the main window at launch (shown, or hidden after a login launch),
// runs the launch handler once, and brings the window back on a reopen.
class ApplicationLifecycleDelegate {
public:
    explicit ApplicationLifecycleDelegate(std::shared_ptr<LoginItemLaunchDetecting> detector)
        : loginItemLaunchDetector_(std::move(detector)) {}

    void willFinishLaunching();
    void didFinishLaunching();
    // A second launch or a click on the status item's icon; true when the platform should
    // do its own handling.
    bool handleReopen();
    void processPendingWindowActions();

    MainWindowPresenting* mainWindowPresenter() const { return mainWindowPresenter_.get(); }
    void setMainWindowPresenter(std::shared_ptr<MainWindowPresenting> presenter) {
        mainWindowPresenter_ = std::move(presenter);
    }
    // Runs at once when launching has finished and no handler ran yet.
    void setOnLaunch(std::function<void()> handler);
    bool isLoginItemLaunch() const { return isLoginItemLaunch_; }
    // Whether a hidden window can be found again (a tray icon); a login launch hides the
    // window only then. None: it can.
    void setCanHideWindow(std::function<bool()> canHide) { canHideWindow_ = std::move(canHide); }

private:
    std::shared_ptr<MainWindowPresenting> mainWindowPresenter_;
    std::function<void()> onLaunch_;
    std::shared_ptr<LoginItemLaunchDetecting> loginItemLaunchDetector_;
    std::function<bool()> canHideWindow_;
    bool isInitialWindowHidePending_ = false;
    bool isInitialWindowShowPending_ = false;
    bool didFinishLaunching_ = false;
    bool didRunLaunchHandler_ = false;
    bool isLoginItemLaunch_ = false;
    bool startsHidden_ = false;
};

}  // namespace velmar::app
