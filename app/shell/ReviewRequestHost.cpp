/*
 * Turns activation events of the main window and busy changes of the store into calls on the
 * review coordinator. appear puts an event filter on the window; eventFilter then sets
 * activationDate_ on activation and clears it on deactivation. Store signals go through
 * busyMayHaveChanged, which compares the new state with wasBusy_.
 */
#include "app/shell/ReviewRequestHost.h"

#include <QEvent>
#include <QWidget>

#include "app/services/ReviewRequestCoordinator.h"
#include "app/shell/MainWindowRegistry.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

ReviewRequestHost::ReviewRequestHost(VelmarStore& store, MainWindowRegistry& registry,
                                     ReviewRequestCoordinator& coordinator, QObject* parent)
    : QObject(parent), store_(store), registry_(registry), coordinator_(coordinator), wasBusy_(store.isBusy()) {
    // These signals only hint that isBusy may have changed; the slot asks the store again, so a
    // superfluous one does no harm.
    connect(&store_, &VelmarStore::persistenceErrorMessageChanged, this, &ReviewRequestHost::busyMayHaveChanged);
    connect(&store_.workspaces(), &WorkspaceStore::launchingWorkspaceIDChanged, this,
            &ReviewRequestHost::busyMayHaveChanged);
    connect(&store_.helper(), &HelperReadiness::promptsChanged, this, &ReviewRequestHost::busyMayHaveChanged);
    connect(&store_.helper(), &HelperReadiness::installationChanged, this, &ReviewRequestHost::busyMayHaveChanged);
    connect(&store_.clones(), &CloneStore::cloneProgressChanged, this, &ReviewRequestHost::busyMayHaveChanged);
    connect(&store_.clones(), &CloneStore::executingCloneDeletionPlanIDsChanged, this,
            &ReviewRequestHost::busyMayHaveChanged);
}

void ReviewRequestHost::appear() {
    QWidget* window = registry_.mainWindow();
    // A repeated call for the same window changes nothing. watchedWindow_ turns null when its
    // window is destroyed, so the filter is not taken off a dead object.
    if (!window || watchedWindow_ == window) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window;
    window->installEventFilter(this);
    // A window that is already active got its WindowActivate before the filter was there, so the
    // date is filled in here.
    if (window->isActiveWindow()) {
        if (!activationDate_) activationDate_ = QDateTime::currentDateTime();
        evaluateReviewRequest();
    }
}

void ReviewRequestHost::evaluateReviewRequest() {
    QWidget* window = registry_.mainWindow();
    if (!window || !window->isActiveWindow() || !activationDate_) return;
    coordinator_.cancelScheduledEvaluation();
}

bool ReviewRequestHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == registry_.mainWindow()) {
        if (event->type() == QEvent::WindowActivate) {
            // A sheet that ends gives the activation back to the window as well.
            activationDate_ = QDateTime::currentDateTime();
            evaluateReviewRequest();
        } else if (event->type() == QEvent::WindowDeactivate) {
            activationDate_.reset();
            coordinator_.cancelScheduledEvaluation();
        }
    }
    // The base class returns false, so the window still handles the event itself.
    return QObject::eventFilter(watched, event);
}

void ReviewRequestHost::busyMayHaveChanged() {
    bool busy = store_.isBusy();
    // Only a flip counts: going from busy to busy stops here.
    if (busy == wasBusy_) return;
    wasBusy_ = busy;
    if (busy) {
        coordinator_.cancelScheduledEvaluation();
    } else {
        evaluateReviewRequest();
    }
}

}  // namespace velmar::app
