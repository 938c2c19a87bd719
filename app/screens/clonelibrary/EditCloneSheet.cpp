/*
 * Edits a clone's name and icon in draft_, a working copy, and hands them to the store only on a
 * save. The controls write into draft_, and refresh() derives the enabled states, the save caption
 * and the error line from draft_, saving_ and errorMessage_. Both ways of saving go through
 * start(), which locks the sheet with saving_ until the store answers. A plain save refused
 * because the clone is running leads to a question, and agreeing to it starts quitAndSave() with
 * the same draft.
 */
#include "app/screens/clonelibrary/EditCloneSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/kit/AccessibleControls.h"
#include "app/kit/Divider.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/model/QtText.h"
#include "app/screens/clonelibrary/CloneIconEditor.h"
#include "app/screens/clonelibrary/CloneScreenText.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/TextNormalization.h"

namespace velmar::app {
namespace {

// Blank in any script: an ideographic or a no-break space is no name either.
bool isBlank(std::string_view text) { return protocol::trimWhitespaceAndNewlines(text).empty(); }

QFont sheetFont(double points, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

}  // namespace

// Whether a draft is complete enough to store. A symbol badge passes without a look at its value,
// while other badge content must not be blank: a text badge of two spaces fails, "A" passes.
// Custom mode needs picture data already in the draft.
bool EditCloneSheet::canSave(const CloneDraft& draft) {
    if (isBlank(draft.displayName)) return false;
    const auto& icon = draft.iconDraft;
    switch (icon.mode) {
        case CloneIconMode::source: return true;
        case CloneIconMode::badge:
            return icon.badge && (icon.badge->content.kind == CloneBadgeKind::symbol || !isBlank(icon.badge->content.value));
        case CloneIconMode::custom: return icon.customIconPNGData.has_value();
    }
    // Reached only if the mode holds none of the values handled above; such a draft cannot be
    // saved.
    return false;
}

bool EditCloneSheet::canSave() const { return canSave(draft_); }

// The draft is copied from clone_, not from the moved-from parameter. Members are initialised in
// declaration order, so clone_ has to stay declared before draft_.
EditCloneSheet::EditCloneSheet(VelmarStore& store, CloneProfile clone, QWidget* parent)
    : QDialog(parent), store_(store), clone_(std::move(clone)),
      draft_(CloneDraft::copying(clone_, store.clones().cloneIconData(clone_))) {
    setObjectName(QStringLiteral("clone.editSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(620, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(22, 22, 22, 22);
    headerColumn->setSpacing(3);
    title_ = plainLabel();
    title_->setFont(sheetFont(18, QFont::Bold));
    auto* sourceName = plainLabel(qText(clone_.sourceApplicationName));
    sourceName->setFont(sheetFont(10));
    headerColumn->addWidget(title_);
    headerColumn->addWidget(sourceName);
    layout->addWidget(header);
    layout->addWidget(makeDivider());

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(18);
    auto* nameSection = new QVBoxLayout;
    nameSection->setSpacing(7);
    nameLabel_ = plainLabel();
    nameLabel_->setFont(sheetFont(11, QFont::DemiBold));
    name_ = new QLineEdit(qText(draft_.displayName));
    name_->setObjectName(QStringLiteral("clone.edit.name"));
    nameLabel_->setBuddy(name_);
    // Connected after the field has its first text: the handler calls refresh(), which uses the
    // buttons and the error label created further down.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        draft_.displayName = text.toStdString();
        refresh();
    });
    nameSection->addWidget(nameLabel_);
    nameSection->addWidget(name_);
    column->addLayout(nameSection);

    const auto& applications = store_.applications().availableApplications();
    auto source = std::ranges::find(applications, clone_.sourceApplicationID, &ApplicationDescriptor::id);
    // The icon editor needs the source application's symbol, accent and icon. If that application
    // is not in the available list, iconEditor_ stays null, only the name can be edited, and a
    // save passes on the icon draft copied at the start.
    if (source != applications.end()) {
        iconEditor_ = new CloneIconEditor(store_, draft_.iconDraft,
                                          {source->symbolName, source->accent, store_.clones().cloneIcon(source->id)},
                                          store_.appLanguage());
        connect(iconEditor_, &CloneIconEditor::draftChanged, this, [this] {
            draft_.iconDraft = iconEditor_->draft();
            refresh();
        });
        // followBadgeText() reads the badge from draft_, so it sees what the draftChanged handler
        // above last stored.
        connect(iconEditor_, &CloneIconEditor::badgeChanged, this, &EditCloneSheet::followBadgeText);
        column->addWidget(iconEditor_);
    }
    error_ = plainLabel();
    error_->setObjectName(QStringLiteral("clone.edit.error"));
    error_->setWordWrap(true);
    error_->setFont(sheetFont(11));
    error_->setTextFormat(Qt::PlainText);
    auto errorPalette = error_->palette();
    errorPalette.setColor(QPalette::WindowText, Palette::destructive());
    error_->setPalette(errorPalette);
    column->addWidget(error_);
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    layout->addWidget(makeDivider());

    auto* footer = new QWidget;
    footer->setFixedHeight(66);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(22, 0, 22, 0);
    cancel_ = new QPushButton;
    cancel_->setObjectName(QStringLiteral("clone.edit.cancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &EditCloneSheet::reject);
    save_ = new QPushButton;
    save_->setObjectName(QStringLiteral("clone.edit.save"));
    save_->setDefault(true);
    applyButtonRole(*save_, ButtonRole::primary);
    connect(save_, &QPushButton::clicked, this, &EditCloneSheet::save);
    row->addWidget(cancel_);
    row->addStretch(1);
    row->addWidget(save_);
    layout->addWidget(footer);
    // Return in the name field saves nothing.
    connect(name_, &QLineEdit::returnPressed, this, [] {});
    // Return clicks a dialog's default button, and an auto-default button becomes the default when
    // focused. Both are turned off here, after the setDefault(true) above, so that Return does not
    // reach save_.
    save_->setAutoDefault(false);
    save_->setDefault(false);

    connect(&store_, &VelmarStore::appLanguageChanged, this, &EditCloneSheet::relabel);
    // Gives the controls their first texts and, through refresh(), their first enabled states, so
    // it has to come after they all exist.
    relabel();
}

void EditCloneSheet::relabel() {
    auto text = ScreenText::of(store_);
    setWindowTitle(text("common.edit_clone"_key));
    setAccessibleName(text("common.edit_clone"_key));
    title_->setText(text("common.edit_clone"_key));
    nameLabel_->setText(text("common.name"_key));
    name_->setPlaceholderText(text("common.clone_name"_key));
    name_->setAccessibleName(text("common.name"_key));
    cancel_->setText(text("common.cancel"_key));
    cancel_->setAccessibleName(cancel_->text());
    // Set apart from the visible caption, which turns into "…" during a save; a screen reader
    // still hears the name of the action.
    save_->setAccessibleName(text("common.save"_key));
    refresh();
}

// Can be called after any change of state, since it recomputes everything from the fields. With a
// valid draft and no save running, save_ is enabled; once saving_ is set, all inputs and both
// buttons are disabled.
void EditCloneSheet::refresh() {
    auto text = ScreenText::of(store_);
    save_->setText(saving_ ? QStringLiteral("…") : text("common.save"_key));
    save_->setEnabled(canSave() && !saving_);
    cancel_->setEnabled(!saving_);
    name_->setEnabled(!saving_);
    if (iconEditor_) iconEditor_->setEnabled(!saving_);
    error_->setVisible(errorMessage_.has_value());
    error_->setText(errorMessage_ ? QStringLiteral("⚠ ") + qText(*errorMessage_) : QString());
}

// Lets the automatic display name follow a text badge; other badges leave the name alone. The
// draft changes first and the field is then brought in line, so the name shown is the name that
// would be saved.
void EditCloneSheet::followBadgeText() {
    const auto& badge = draft_.iconDraft.badge;
    if (!badge || badge->content.kind != CloneBadgeKind::text) return;
    auto before = draft_.displayName;
    draft_.updateAutomaticDisplayName(clone_.sourceApplicationName, badge->content.value);
    if (draft_.displayName != before) setTextQuietly(*name_, qText(draft_.displayName));
    refresh();
}

void EditCloneSheet::save() {
    if (saving_ || !canSave()) return;
    start(Road::save);
}

// Does not repeat the canSave() check: the alert that leads here appears only after save() has
// passed it, and its window modality keeps the user from editing the sheet meanwhile.
void EditCloneSheet::quitAndSave() {
    if (saving_) return;
    start(Road::quitAndSave);
}

void EditCloneSheet::start(Road road) {
    saving_ = true;
    errorMessage_.reset();
    refresh();
    // The coroutine outlives this call, so the lambda captures nothing: captures would die with
    // the temporary lambda, while parameters live in the coroutine's frame. Name and icon are
    // copies taken at the start. The store is held by reference and must outlive the operation.
    [](QPointer<EditCloneSheet> self, VelmarStore& store, Road road, Uuid cloneID, std::string name,
       CloneIconDraft icon) -> QCoro::Task<> {
        CloneOperationResult<CloneProfile> result = unexpected(CloneOperationError(Error{}));
        if (road == Road::save)
            result = co_await store.clones().editClone(cloneID, name, icon);
        else
            result = co_await store.clones().terminateCloneForEdit(cloneID, name, icon);
        // The sheet may have been destroyed during the wait. The QPointer is then null and the
        // result is dropped, though the store's operation has already finished.
        if (!self) co_return;
        if (result) {
            // saving_ stays set on success, so the sheet never unlocks before it closes; done()
            // does not pass through reject(), whose guard would refuse.
            emit self->saved();
            self->done(QDialog::Accepted);
            co_return;
        }
        // Only a plain save asks. If quitting and saving still reports a running clone, that is
        // shown as an error instead of asking the same question again.
        if (road == Road::save && hasHelperFailureCode(result.error(), protocol::HelperErrorCode::cloneRunning)) {
            auto looking = store.clones().runsOnlyDetachedJobs(cloneID);
            const bool onlyJobs = co_await std::move(looking);
            if (!self) co_return;
            // Cleared only after the second wait, so the sheet stays locked throughout, but before
            // the alert, because quitAndSave() returns at once while saving_ is set.
            self->saving_ = false;
            self->refresh();
            self->showRunningConfirmation(onlyJobs);
            co_return;
        }
        self->saving_ = false;
        // Stored as finished text, so a later language change relabels the sheet but leaves this
        // message as it is.
        self->errorMessage_ = app::errorMessage(result.error(), ScreenText::of(store));
        self->refresh();
    }(this, store_, road, clone_.id, draft_.displayName, draft_.iconDraft);
}

void EditCloneSheet::showRunningConfirmation(bool onlyDetachedJobs) {
    auto text = ScreenText::of(store_);
    auto* box = new QMessageBox(QMessageBox::Question, text("common.clone_still_running"_key),
                                text("common.clone_still_running"_key), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    runningConfirmation_ = box;
    box->setObjectName(QStringLiteral("clone.edit.runningAlert"));
    // clone_.name is the name from when the sheet was opened, not the one being typed, so the user
    // recognises the running clone.
    box->setInformativeText(onlyDetachedJobs ? text("clone_edit.running.detached_job_message"_key, {clone_.name})
                                             : text("clone_edit.running.message"_key));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    auto* quit = box->addButton(text("clone_edit.running.action"_key), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("clone.edit.runningAlert.quitAndSave"));
    auto* cancel = box->addButton(text("common.cancel"_key), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("clone.edit.runningAlert.cancel"));
    // Return picks cancel, so the clone is not quit by a stray key. Cancelling needs no handler:
    // the alert closes and the sheet keeps its draft for another try.
    box->setDefaultButton(cancel);
    connect(quit, &QPushButton::clicked, this, &EditCloneSheet::quitAndSave);
    // open() returns at once; the answer arrives through the clicked signal.
    box->open();
}

// QDialog sends Escape and the window's close button here too, so this one guard covers them along
// with cancel_.
void EditCloneSheet::reject() {
    // A running save keeps the sheet up, whichever way it is asked to close.
    if (saving_) return;
    QDialog::reject();
}

}  // namespace velmar::app
