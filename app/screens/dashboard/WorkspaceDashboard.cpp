/*
 * Hosts the workspace screen in a scroll area and opens its sheets and alerts. The parts get this
 * object as their presenter and call it when a sheet is wanted; it builds the sheet, or asks one
 * of the two opener interfaces for it, and shows it through present. Each kind of sheet has a
 * QPointer slot that fills on opening and empties itself when the sheet is deleted, which prevents
 * a second one of the same kind. Clone restoration runs as a coroutine that may outlive the
 * screen.
 */
#include "app/screens/dashboard/WorkspaceDashboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/FocusRing.h"
#include "app/screens/dashboard/AddCloneSheet.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/screens/dashboard/EntryGrid.h"
#include "app/screens/dashboard/EntryNoteSheet.h"
#include "app/screens/dashboard/NewWorkspaceSheet.h"
#include "app/screens/dashboard/RenameWorkspaceSheet.h"
#include "app/screens/dashboard/TitleRow.h"
#include "app/screens/dashboard/WorkspaceApplicationPicker.h"
#include "app/screens/dashboard/WorkspaceEmptyState.h"
#include "app/screens/dashboard/WorkspaceHeader.h"
#include "app/screens/dashboard/WorkspaceTabStrip.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

// Missing openers are replaced by objects that open nothing, so later calls need no null checks.
// The clone ability is recorded at once, giving the first change signal a value to compare with.
WorkspaceDashboard::WorkspaceDashboard(VelmarStore& store, std::shared_ptr<CloneSheetOpening> cloneSheets, QWidget* parent,
                                       std::shared_ptr<WebsiteSheetOpening> websiteSheets)
    : QScrollArea(parent),
      store_(store),
      cloneSheets_(cloneSheets ? std::move(cloneSheets) : std::make_shared<NoCloneSheets>()),
      websiteSheets_(websiteSheets ? std::move(websiteSheets) : std::make_shared<NoWebsiteSheets>()),
      couldCloneApps_(store.canCloneApps()) {
    setObjectName(QStringLiteral("workspace.dashboard"));
    setFrameShape(QFrame::NoFrame);
    // The page takes the focus to scroll by the keys.
    new FocusRingOverlay(*this, 0);
    // The content follows the viewport's width, so there is nothing to scroll sideways and the
    // horizontal bar can stay off.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget below takes ownership.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(30, 28, 30, 28);
    column->setSpacing(22);
    // Passing *this as the presenter works only inside the class, as DashboardPresenting is a
    // private base.
    titleRow_ = new TitleRow(store_, *this, content);
    tabStrip_ = new WorkspaceTabStrip(store_, *this, content);
    header_ = new WorkspaceHeader(store_, *this, content);
    grid_ = new EntryGrid(store_, *this, content);
    emptyState_ = new WorkspaceEmptyState(store_, *this, content);
    column->addWidget(titleRow_);
    column->addWidget(tabStrip_);
    column->addWidget(header_);
    column->addWidget(grid_);
    column->addWidget(emptyState_);
    // Takes up spare height so the parts stay at the top when they are shorter than the viewport.
    column->addStretch(1);
    setWidget(content);
    connect(&store_, &VelmarStore::canCloneAppsChanged, this, &WorkspaceDashboard::canCloneAppsChanged);
}

WorkspaceDashboard::~WorkspaceDashboard() = default;

void WorkspaceDashboard::keyPressEvent(QKeyEvent* event) {
    // The key may reach this widget from a child that ignored it, so the button is looked up from
    // the window's focus. The cast gives null for any other kind of widget, and the ancestor check
    // keeps buttons outside this screen from being pressed.
    auto* button = qobject_cast<QAbstractButton*>(window()->focusWidget());
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && button && isAncestorOf(button) &&
        button->isEnabled()) {
        button->click();
        return event->accept();
    }
    // Keys not used here go on to the scroll area, which keeps keyboard scrolling working.
    QScrollArea::keyPressEvent(event);
}

// Takes over the sheet. Null is accepted and leaves the slot alone. If the slot is taken the new
// sheet is deleted unseen, so callers may build one without checking first.
void WorkspaceDashboard::present(QPointer<QDialog>& slot, QDialog* sheet) {
    if (!sheet) return;
    if (slot) {
        delete sheet;
        return;
    }
    slot = sheet;
    // Closing deletes the sheet, which clears the QPointer slot and lets the next request through;
    // without this the slot would stay full after the first use.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // An opener may hand over a sheet it has already shown, which is not opened twice.
    if (!sheet->isVisible()) sheet->open();
}

void WorkspaceDashboard::showApplicationPicker(QWidget& anchor) {
    // Made on first use and then kept, unlike the sheets, which are made anew each time.
    if (!applicationPicker_) applicationPicker_ = new WorkspaceApplicationPicker(store_, *this);
    applicationPicker_->open(anchor);
}

void WorkspaceDashboard::showClonePicker() {
    present(clonePicker_, new AddCloneSheet(store_, store_.workspaces().selectedWorkspaceID(), this));
}

void WorkspaceDashboard::showNewCloneWizard() {
    // Checked before the opener is called, so that a repeated request does not even build a second
    // wizard; present would find the full slot only afterwards.
    if (newCloneWizard_) return;
    CloneDraft draft;
    draft.displayName.clear();
    draft.workspaceID = store_.workspaces().selectedWorkspaceID();
    // With no selection the first workspace is used. If there are no workspaces, the ID stays
    // empty and the wizard opens without one.
    if (!draft.workspaceID)
        if (auto first = store_.workspaces().firstWorkspace()) draft.workspaceID = first->id;
    present(newCloneWizard_,
            cloneSheets_->openCreateCloneWizard(this, store_, draft, CloneSheetOpening::WizardStep::chooseSource));
}

// Uses a slot apart from the new-clone wizard's, which lets canCloneAppsChanged close this wizard
// and leave the other open. It starts at the customize step because the draft comes from the
// caller.
void WorkspaceDashboard::showCloneDraft(CloneDraft draft) {
    if (draftWizard_) return;
    present(draftWizard_, cloneSheets_->openCreateCloneWizard(this, store_, std::move(draft),
                                                              CloneSheetOpening::WizardStep::customize));
}

void WorkspaceDashboard::editClone(const CloneProfile& clone) {
    if (editCloneSheet_) return;
    present(editCloneSheet_, cloneSheets_->openEditClone(this, store_, clone));
}

// An empty entry asks for a new website. The slot is shared with editWebsite, so adding and
// editing cannot be open together.
void WorkspaceDashboard::showWebsiteForm() {
    if (websiteForm_) return;
    present(websiteForm_, websiteSheets_->openWebsiteForm(this, store_, store_.workspaces().selectedWorkspaceID(), std::nullopt));
}

void WorkspaceDashboard::editWebsite(const Uuid& workspaceID, const WorkspaceEntry& entry) {
    if (websiteForm_) return;
    present(websiteForm_, websiteSheets_->openWebsiteForm(this, store_, workspaceID, entry));
}

void WorkspaceDashboard::showWebsiteClonePicker() {
    if (websiteClonePicker_) return;
    present(websiteClonePicker_,
            websiteSheets_->openWebsiteClonePicker(this, store_, store_.workspaces().selectedWorkspaceID()));
}

// Starts with no entry and falls back to the first workspace as the new-clone wizard does. The
// slot is shared with createWebsiteClone, which starts from an existing entry.
void WorkspaceDashboard::showNewWebsiteClone() {
    if (websiteCloneCreator_) return;
    auto workspaceID = store_.workspaces().selectedWorkspaceID();
    if (!workspaceID)
        if (auto first = store_.workspaces().firstWorkspace()) workspaceID = first->id;
    present(websiteCloneCreator_, websiteSheets_->openCreateWebsiteClone(this, store_, workspaceID, std::nullopt));
}

void WorkspaceDashboard::createWebsiteClone(const Uuid& workspaceID, const WorkspaceEntry& entry) {
    if (websiteCloneCreator_) return;
    present(websiteCloneCreator_, websiteSheets_->openCreateWebsiteClone(this, store_, workspaceID, entry));
}

void WorkspaceDashboard::showWorkspaceForm() { present(workspaceForm_, new NewWorkspaceSheet(store_, this)); }

void WorkspaceDashboard::renameWorkspace(const Workspace& workspace) {
    present(renameSheet_, new RenameWorkspaceSheet(store_, workspace, this));
}

void WorkspaceDashboard::editEntryNote(const Uuid& workspaceID, const WorkspaceEntry& entry) {
    present(noteSheet_, new EntryNoteSheet(store_, workspaceID, entry, this));
}

// Deletes nothing itself: open returns at once and the workspace is removed only if the
// destructive button is clicked. It fills its slot by hand because present takes a QDialog slot,
// not a QMessageBox one.
void WorkspaceDashboard::confirmWorkspaceDeletion(const Workspace& workspace) {
    if (deleteAlert_) return;
    auto* alert = new QMessageBox(QMessageBox::Warning, dashboardText(store_, "workspace.delete.title"_key),
                                  dashboardText(store_, "workspace.delete.message"_key, {workspace.name}),
                                  QMessageBox::NoButton, this);
    // The message contains the workspace's name, which the user can choose; as plain text, any
    // markup in it is shown as typed.
    alert->setTextFormat(Qt::PlainText);
    alert->setObjectName(QStringLiteral("workspace.deleteAlert"));
    QPushButton* cancel = alert->addButton(dashboardText(store_, "common.cancel"_key), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("workspace.delete.cancel"));
    QPushButton* remove = alert->addButton(dashboardText(store_, "workspace.delete.action"_key), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("workspace.delete.confirm"));
    // Cancel answers both Return and Escape, so a stray key does not delete the workspace.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // The ID is copied because the workspace reference may no longer be valid when the button is
    // clicked.
    connect(remove, &QPushButton::clicked, this, [this, id = workspace.id] { store_.workspaces().removeWorkspace(id); });
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    deleteAlert_ = alert;
    alert->open();
}

void WorkspaceDashboard::restoreClone(const Uuid& cloneID) {
    // One restoration per clone: a second press while it runs does nothing.
    if (!restoringCloneIDs_.insert(cloneID).second) return;
    // The store is passed separately from the screen because the screen may be destroyed during
    // the wait, after which its members cannot be reached. As parameters, all three values live in
    // the coroutine frame.
    [](QPointer<WorkspaceDashboard> self, VelmarStore* store, Uuid cloneID) -> QCoro::Task<> {
        auto restore = store->clones().restoreClone(cloneID);
        auto restored = co_await std::move(restore);
        // Must come before any use of self after the wait. If the screen is gone, so is its set of
        // running restorations, and there is nothing to clean up.
        if (!self) co_return;
        // Erased before the result is looked at, so the clone can be restored again after a
        // failure as well as a success.
        self->restoringCloneIDs_.erase(cloneID);
        if (restored) co_return;
        // Some failures may have no message; those end without an alert.
        if (auto message = store->clones().restoreFailureMessage(restored.error()))
            self->showRestorationError(QString::fromStdString(*message));
    }(this, &store_, cloneID);
}

// Keeps to one alert. If two clones fail in turn while it is open, the second message replaces the
// first instead of stacking another window.
void WorkspaceDashboard::showRestorationError(const QString& message) {
    if (restorationAlert_) {
        restorationAlert_->setText(message);
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, dashboardText(store_, "clone.restore.error_title"_key), message,
                                  QMessageBox::NoButton, this);
    alert->setTextFormat(Qt::PlainText);
    alert->setObjectName(QStringLiteral("workspace.restorationAlert"));
    QPushButton* confirm = alert->addButton(dashboardText(store_, "common.confirm"_key), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("workspace.restorationAlert.confirm"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    restorationAlert_ = alert;
    alert->open();
}

void WorkspaceDashboard::canCloneAppsChanged() {
    bool canClone = store_.canCloneApps();
    // Only a change to false closes what adds or makes clones of a chosen application; a
    // wizard started afresh stays.
    if (couldCloneApps_ && !canClone) {
        // Rejecting counts as cancelling, and either sheet may be absent. The slots empty
        // themselves once the sheets are deleted.
        if (clonePicker_) clonePicker_->reject();
        if (draftWizard_) draftWizard_->reject();
    }
    // Stored after every change, so support that returns and is lost again closes the sheets a
    // second time.
    couldCloneApps_ = canClone;
}

}  // namespace velmar::app
