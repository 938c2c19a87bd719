// What runs on the clone library page once a card or a sheet starts it: launching,
// inspecting and deleting, restoring, relinking, content upgrades, and their alerts.
#include <QMessageBox>
#include <QPointer>

#include "app/model/QtText.h"
#include "app/screens/clonelibrary/CloneLibraryCard.h"
#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "app/screens/clonelibrary/CloneScreenText.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

using protocol::HelperErrorCode;

void CloneLibraryPage::launch(const CloneProfile& clone) {
    // The store publishes what becomes of the launch; the page keeps nothing of it.
    store_.clones().launchClone(clone.id, AnalyticsSource::cloneLibrary);
}

// Opens at most one edit sheet at a time, and none while the helper is not ready. open() returns
// at once, and the sheet deletes itself when closed.
void CloneLibraryPage::beginCloneEdit(const CloneProfile& clone) {
    if (!store_.helper().ensureHelperReady()) return;
    if (editSheet_) return;
    auto* sheet = new EditCloneSheet(store_, clone, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    editSheet_ = sheet;
    sheet->open();
}

// Starts a deletion by inspecting the clone; nothing is deleted before the sheet that follows is
// confirmed. One inspection runs at a time for the whole page, and a further press meanwhile is
// dropped.
void CloneLibraryPage::beginCloneDeletion(const CloneProfile& clone) {
    if (!store_.helper().ensureHelperReady()) return;
    if (inspectingCloneDeletion_) return;
    setInspecting(true);
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the lambda object, which is gone after this statement while the coroutine
    // still waits.
    [](QPointer<CloneLibraryPage> self, VelmarStore& store, Uuid cloneID) -> QCoro::Task<> {
        auto inspection = co_await store.clones().inspectCloneDeletion(cloneID);
        // The page may have been destroyed during the wait; from here on it may be touched only
        // through a live pointer.
        if (!self) co_return;
        if (inspection)
            self->presentDeletionSheet(std::move(*inspection));
        else {
            auto text = ScreenText::of(store);
            self->showAlert(QStringLiteral("cloneLibrary.deleteFailed"), text("common.delete_failed"_key),
                            qText(errorMessage(inspection.error(), text)));
        }
        // Reached after success and failure alike, otherwise the delete buttons would stay
        // disabled.
        self->setInspecting(false);
    }(this, store_, clone.id);
}

// Replaces any open deletion sheet with one for this inspection. If its plan is already being
// executed, the new sheet opens in the deleting state.
void CloneLibraryPage::presentDeletionSheet(CloneDeletionInspection inspection) {
    closeDeletionSheet();
    bool executing = store_.clones().executingCloneDeletionPlanIDs().contains(inspection.helperInspection.planID);
    // The callbacks copy the inspection, and must be built before it is moved into the sheet
    // below.
    CloneDeletionConfirmation::Callbacks callbacks{
        [this] { cancelDeletion(); },
        [this, inspection] { return deleteInspectedClone(inspection); },
        [this, inspection] { return terminateAndDeleteInspectedClone(inspection); },
    };
    auto* sheet = new CloneDeletionConfirmation(std::move(inspection), ScreenText::of(store_), executing,
                                                std::move(callbacks), this);
    deletionSheet_ = sheet;
    connect(sheet, &CloneDeletionConfirmation::alertDismissed, this, [this] { deletionAlert_.reset(); });
    sheet->open();
}

// Runs when the set of executing plans changes and when a clone's row changes; without an open
// sheet it does nothing.
void CloneLibraryPage::updateDeletionSheet() {
    if (!deletionSheet_) return;
    const auto& planID = deletionSheet_->inspection().helperInspection.planID;
    deletionSheet_->setDeleting(store_.clones().executingCloneDeletionPlanIDs().contains(planID));
}

// Keeps the alert on the page and shows it on the sheet if there is one. The page's copy is taken
// first, because the second use moves the value away.
void CloneLibraryPage::setDeletionAlert(std::optional<CloneDeletionConfirmationAlert> alert) {
    deletionAlert_ = alert;
    if (deletionSheet_) deletionSheet_->setAlert(std::move(alert));
}

void CloneLibraryPage::closeDeletionSheet() {
    // Closing the sheet for any reason leaves no alert for the next one.
    deletionAlert_.reset();
    if (!deletionSheet_) return;
    auto* sheet = deletionSheet_.data();
    // Forgotten before it is hidden, so that whatever runs from here on no longer takes it for the
    // open sheet. The deletion is deferred because this can be called from the sheet's own cancel
    // callback.
    deletionSheet_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
}

void CloneLibraryPage::cancelDeletion() { closeDeletionSheet(); }

// Sorts out the end of a deletion against the sheet shown now. Success closes the sheet if it is
// still the one for this inspection; the result is true only for a failure whose sheet is still
// open. If the user has closed it or opened another clone's, neither outcome disturbs what is
// shown.
bool CloneLibraryPage::failureIsForShownSheet(bool succeeded, const CloneDeletionInspection& inspection) {
    const bool shown = deletionSheet_ && deletionSheet_->inspection().id() == inspection.id();
    if (succeeded && shown) closeDeletionSheet();
    return !succeeded && shown;
}

// Executes the inspected plan and reports a failure on the sheet. The inspection is taken by
// value, so it outlives the sheet and its callback during the waits; the store is bound to a local
// reference, to be used without going through the page.
QCoro::Task<> CloneLibraryPage::deleteInspectedClone(CloneDeletionInspection inspection) {
    QPointer<CloneLibraryPage> self(this);
    auto& store = store_;
    auto deleted = co_await store.clones().executeCloneDeletionPlan(inspection);
    if (!self || !failureIsForShownSheet(deleted.hasValue(), inspection)) co_return;
    if (helperFailureCode(deleted.error()) == HelperErrorCode::cloneRunning) {
        // The clone still runs, so a second question to the store finds out whether only detached
        // jobs keep it alive, which the alert tells the user.
        auto looking = store.clones().runsOnlyDetachedJobs(inspection.cloneID);
        const bool onlyJobs = co_await std::move(looking);
        // The second wait gives the sheet time to close or change again, so the same checks are
        // repeated before the alert is set.
        if (!self || !deletionSheet_ || deletionSheet_->inspection().id() != inspection.id()) co_return;
        setDeletionAlert(CloneDeletionConfirmationAlert::cloneRunning(onlyJobs));
    } else
        setDeletionAlert(CloneDeletionConfirmationAlert::deletionFailed(errorMessage(deleted.error(), ScreenText::of(store))));
}

// Same course as deleteInspectedClone(), but ends the running clone first through the store. If
// the answer is still that the clone runs, the alert says that ending it failed instead of
// offering it again.
QCoro::Task<> CloneLibraryPage::terminateAndDeleteInspectedClone(CloneDeletionInspection inspection) {
    QPointer<CloneLibraryPage> self(this);
    auto& store = store_;
    auto deleted = co_await store.clones().terminateClone(inspection);
    if (!self || !failureIsForShownSheet(deleted.hasValue(), inspection)) co_return;
    auto text = ScreenText::of(store);
    auto message = helperFailureCode(deleted.error()) == HelperErrorCode::cloneRunning
                       ? text.text("clone_library.delete.running.failed"_key)
                       : errorMessage(deleted.error(), text);
    setDeletionAlert(CloneDeletionConfirmationAlert::deletionFailed(message));
}

void CloneLibraryPage::restoreClone(const CloneProfile& clone) {
    // One restoration per clone: a second press while one runs asks the daemon nothing.
    if (!restoringCloneIDs_.insert(clone.id).second) return;
    // Draws the card with its restore button disabled, now that the clone is in the set.
    if (auto* shown = card(clone.id)) shown->refresh();
    [](QPointer<CloneLibraryPage> self, VelmarStore& store, Uuid cloneID) -> QCoro::Task<> {
        auto restored = co_await store.clones().restoreClone(cloneID);
        if (!self) co_return;
        // Taken out of the set before the card is refreshed, or its button would stay disabled.
        // This happens on success and failure alike.
        self->restoringCloneIDs_.erase(cloneID);
        if (auto* shown = self->card(cloneID)) shown->refresh();
        if (restored) co_return;
        // The store decides whether a failure is worth a message; without one no alert appears.
        if (auto message = store.clones().restoreFailureMessage(restored.error())) {
            auto text = ScreenText::of(store);
            self->showAlert(QStringLiteral("cloneLibrary.restoreFailed"), text("clone.restore.error_title"_key), qText(*message));
        }
    }(this, store_, clone.id);
}

// Runs without waiting and shares the restoration's alert name, so a failure here replaces an
// earlier restoration alert and the reverse.
void CloneLibraryPage::relinkSourceApplication(const CloneProfile& clone) {
    auto relinked = store_.clones().relocateCloneSourceApplication(clone.id);
    if (relinked) return;
    if (auto message = store_.clones().restoreFailureMessage(relinked.error())) {
        auto text = ScreenText::of(store_);
        showAlert(QStringLiteral("cloneLibrary.restoreFailed"), text("clone.restore.error_title"_key), qText(*message));
    }
}

// Only asks: the message shows both versions, such as "1.2 → 1.3", above the note on what is
// preserved. The upgrade starts when the alert is confirmed, with the copy the handler holds.
void CloneLibraryPage::requestContentUpgrade(const CloneContentUpgrade& upgrade) {
    auto text = ScreenText::of(store_);
    auto message = qText(upgrade.currentVersion) + QStringLiteral(" \u2192 ") + qText(upgrade.targetVersion) +
                   QLatin1Char('\n') + text("clone.upgrade.preserve"_key);
    showAlert(QStringLiteral("cloneLibrary.upgradePrompt"), text("clone.upgrade.title"_key), message,
              [this, upgrade] { confirmContentUpgrade(upgrade); }, text("clone.upgrade.confirm"_key));
}

void CloneLibraryPage::confirmContentUpgrade(const CloneContentUpgrade& upgrade) {
    // Not tied to the page: the upgrade runs to its end.
    runContentUpgrade(upgrade);
}

// Only the failure alert depends on the page. If the page is gone by then, the result is dropped
// without a word.
QCoro::Task<> CloneLibraryPage::runContentUpgrade(CloneContentUpgrade upgrade) {
    QPointer<CloneLibraryPage> self(this);
    auto& store = store_;
    auto upgraded = co_await store.clones().upgradeCloneContent(upgrade.cloneID);
    if (!self || upgraded) co_return;
    // Two failures have their own text, a running clone and a missing source; the rest share the
    // general one.
    TextKey key = hasHelperFailureCode(upgraded.error(), HelperErrorCode::cloneRunning)        ? "clone.upgrade.running"_key
                  : hasHelperFailureCode(upgraded.error(), HelperErrorCode::sourceUnavailable) ? "clone.upgrade.source_missing"_key
                                                                                              : "clone.upgrade.failed_unchanged"_key;
    auto text = ScreenText::of(store);
    showAlert(QStringLiteral("cloneLibrary.upgradeFailed"), text("clone.upgrade.error_title"_key), text(key));
}

void CloneLibraryPage::beginNewClone() {
    // Every press counts as a choice to create a clone, also one that then stops.
    auto& analytics = *store_.services().analyticsClient;
    if (store_.selectedCloneLibraryCategory() == CloneLibraryCategory::website) {
        analytics.track(AnalyticsCloneEntrySelected{AnalyticsCloneType::website, AnalyticsSource::websiteCloneLibrary});
        if (store_.services().websiteClonesSupported && options_.openWebsiteCloneCreator) options_.openWebsiteCloneCreator(*this);
        return;
    }
    analytics.track(AnalyticsCloneEntrySelected{AnalyticsCloneType::application, AnalyticsSource::cloneLibrary});
    if (!store_.canCloneApps()) return;
    if (!store_.helper().ensureHelperReady()) return;
    // The wizard is kept so that the page can close it if cloning stops being available.
    if (options_.openCloneWizard) cloneWizard_ = options_.openCloneWizard(*this);
}

void CloneLibraryPage::rescanHelper() {
    // The store runs one validation at a time; a press meanwhile waits for that one.
    store_.helper().validateHelper();
}

// Runs one refresh at a time and folds requests made meanwhile into one more pass. Three calls
// during the first pass set the same flag and lead to a single second pass.
void CloneLibraryPage::refreshInventory() {
    if (refreshingInventory_) {
        inventoryRefreshRequested_ = true;
        return;
    }
    refreshingInventory_ = true;
    [](QPointer<CloneLibraryPage> self, VelmarStore& store) -> QCoro::Task<> {
        do {
            // Cleared before the wait and not after it, so that a request arriving during the
            // refresh is not lost.
            self->inventoryRefreshRequested_ = false;
            co_await store.clones().refreshCloneInventory();
            if (!self) co_return;
        } while (self->inventoryRefreshRequested_);
        self->refreshingInventory_ = false;
    }(this, store_);
}

}  // namespace velmar::app
