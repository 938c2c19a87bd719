#include "app/shell/MainWindowRegistry.h"

#include <QWidget>

namespace velmar::app {

void MainWindowInitialPlacement::apply(MainWindowPositioning& window) {
    if (!window.setFrameUsingName(frameAutosaveName_)) window.center();
    window.setFrameAutosaveName(frameAutosaveName_);
}

void MainWindowRegistry::registerWindow(Window* window, MainWindowPositioning& positioning) {
    if (!didApplyInitialPlacement_) {
        initialPlacement_->apply(positioning);
        didApplyInitialPlacement_ = true;
    }
    window->setObjectName(QLatin1String(mainWindowIdentifier));
    // Closing keeps the window and its state; the next show brings the same one back.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    mainWindow_ = window;
    auto pending = std::exchange(pendingPresentation_, nullptr);
    if (onWindowRegistered_) onWindowRegistered_();
    if (pending) pending(window);
}

}  // namespace velmar::app
