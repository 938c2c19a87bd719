/*
 * Turns the launch and later reopens into show or hide requests to the window presenter.
 * willFinishLaunching has to run before didFinishLaunching, which reads the startsHidden_ it sets.
 * A request that can't be met yet stays pending until processPendingWindowActions is called again.
 */
#include "app/shell/ApplicationLifecycleDelegate.h"

#include "app/services/LoginItemService.h"

namespace velmar::app {

bool AutostartArgumentLoginItemLaunchDetector::isLoginItemLaunch() const {
    // mid(1) skips the program's own path, and only a whole argument equal to the autostart one
    // counts.
    return arguments_.mid(1).contains(QLatin1String(autostartArgument));
}

void ApplicationLifecycleDelegate::willFinishLaunching() {
    isLoginItemLaunch_ = loginItemLaunchDetector_ && loginItemLaunchDetector_->isLoginItemLaunch();
    // Without a tray a hidden window would leave the application with no way back to it.
    startsHidden_ = isLoginItemLaunch_ && (!canHideWindow_ || canHideWindow_());
    isInitialWindowHidePending_ = startsHidden_;
    processPendingWindowActions();
}

void ApplicationLifecycleDelegate::didFinishLaunching() {
    if (didFinishLaunching_) return;
    didFinishLaunching_ = true;
    if (!didRunLaunchHandler_ && onLaunch_) {
        // Set before the call, so a handler that comes back into this class isn't run twice.
        didRunLaunchHandler_ = true;
        onLaunch_();
    }
    if (!startsHidden_) isInitialWindowShowPending_ = true;
    processPendingWindowActions();
}

void ApplicationLifecycleDelegate::setOnLaunch(std::function<void()> handler) {
    onLaunch_ = std::move(handler);
    if (didFinishLaunching_ && !didRunLaunchHandler_ && onLaunch_) {
        didRunLaunchHandler_ = true;
        onLaunch_();
    }
}

void ApplicationLifecycleDelegate::processPendingWindowActions() {
    if (isInitialWindowHidePending_) {
        // Stays pending while there is no presenter or hideMainWindow returns false.
        isInitialWindowHidePending_ = !(mainWindowPresenter_ && mainWindowPresenter_->hideMainWindow());
    }
    if (isInitialWindowShowPending_) {
        isInitialWindowShowPending_ = !(mainWindowPresenter_ && mainWindowPresenter_->showMainWindow());
    }
}

bool ApplicationLifecycleDelegate::handleReopen() {
    // A user action overrides whatever the launch decided.
    isInitialWindowHidePending_ = false;
    isInitialWindowShowPending_ = false;
    if (!mainWindowPresenter_) return true;
    // A failed show gives true, which leaves the reopen to the platform.
    return !mainWindowPresenter_->showMainWindow();
}

}  // namespace velmar::app
