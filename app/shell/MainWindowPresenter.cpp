/*
 * Brings the registered window to the front, or leaves a presentation with the registry and asks
 * for a window to be opened. The registry runs that presentation when the window registers.
 */
#include "app/shell/MainWindowPresenter.h"

#include <QWidget>

namespace velmar::app {

bool MainWindowPresenter::showMainWindow() {
    if (auto* window = registry_.mainWindow()) {
        present(window);
        return true;
    }
    if (!openWindow_) return false;
    if (registry_.hasPendingPresentation()) return true;  // an opening is under way
    // Set before openWindow_ runs, since the window may register during that call. The copied
    // presenter keeps the callback independent of this object's lifetime.
    registry_.setPendingPresentation([presenter = *this](QWidget* window) mutable { presenter.present(window); });
    openWindow_();
    return true;
}

bool MainWindowPresenter::hideMainWindow() {
    auto* window = registry_.mainWindow();
    if (!window) return false;
    window->hide();
    return true;
}

void MainWindowPresenter::present(QWidget* window) {
    // Clears the minimized bit alone, so a maximized window comes back maximized.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    if (activator_) activator_->activate(true);
}

}  // namespace velmar::app
