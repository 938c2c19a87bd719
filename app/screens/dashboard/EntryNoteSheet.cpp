/*
 * Builds a window-modal dialog around one text field and hands its text to the store. Each edit
 * passes through one handler, which cuts the text to the limit, hides an earlier error and updates
 * the counter. Saving, by button or Return, closes the dialog if the store accepts the note;
 * otherwise the dialog stays open with the text and an error.
 */
#include "app/screens/dashboard/EntryNoteSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/screens/dashboard/SheetHeader.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

EntryNoteSheet::EntryNoteSheet(VelmarStore& store, Uuid workspaceID, WorkspaceEntry entry, QWidget* parent)
    : QDialog(parent), store_(store), workspaceID_(workspaceID), entry_(std::move(entry)) {
    setObjectName(QStringLiteral("workspace.entryNoteSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(22);
    // A note of white space alone counts as none, so the sheet then offers to add a note and not
    // to edit one.
    bool hasExistingNote = entry_.note && !QString::fromStdString(*entry_.note).trimmed().isEmpty();
    auto* header = new SheetHeader(this);
    header->setTexts(dashboardText(store_, hasExistingNote ? "common.edit_note"_key : "common.add_note"_key),
                     dashboardText(store_, "sheet.entry_note.subtitle"_key));
    setWindowTitle(header->title()->text());
    column->addWidget(header);

    auto* fieldSection = new QVBoxLayout;
    fieldSection->setSpacing(8);
    // A stored note may be longer than the limit, so it is cut before it reaches the field. The
    // change signal is connected further down and does not fire for this first text.
    note_ = new QLineEdit(firstCharacters(QString::fromStdString(entry_.note.value_or("")), noteLimit), this);
    note_->setObjectName(QStringLiteral("workspace.entry.note.field"));
    note_->setPlaceholderText(dashboardText(store_, "sheet.entry_note.placeholder"_key));
    note_->setAccessibleName(note_->placeholderText());
    connect(note_, &QLineEdit::textChanged, this, &EntryNoteSheet::noteEdited);
    connect(note_, &QLineEdit::returnPressed, this, &EntryNoteSheet::save);
    fieldSection->addWidget(note_);
    auto* statusRow = new QHBoxLayout;
    error_ = plainLabel(this);
    error_->setObjectName(QStringLiteral("workspace.entry.note.error"));
    error_->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; font-weight: 500;").arg(Palette::destructive().name()));
    error_->hide();
    counter_ = plainLabel(this);
    counter_->setObjectName(QStringLiteral("workspace.entry.note.counter"));
    QFont counterFont(QStringLiteral("monospace"));
    counterFont.setPixelSize(10);
    counter_->setFont(counterFont);
    statusRow->addWidget(error_, 0, Qt::AlignTop);
    statusRow->addStretch(1);
    statusRow->addWidget(counter_, 0, Qt::AlignTop);
    fieldSection->addLayout(statusRow);
    column->addLayout(fieldSection);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(dashboardText(store_, "common.cancel"_key), this);
    cancel->setObjectName(QStringLiteral("workspace.entry.note.cancel"));
    // With automatic defaults on, Qt would make the first such button, cancel, the dialog's
    // default, and Return in the field would press it besides saving. Both buttons therefore
    // switch it off.
    cancel->setAutoDefault(false);
    applyButtonRole(*cancel, ButtonRole::quiet);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* save = new QPushButton(dashboardText(store_, "sheet.entry_note.action"_key), this);
    save->setObjectName(QStringLiteral("workspace.entry.note.save"));
    save->setAutoDefault(false);
    applyButtonRole(*save, ButtonRole::primary);
    connect(save, &QPushButton::clicked, this, &EntryNoteSheet::save);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    // Nothing has been edited yet, so this call gives the counter its first text. It needs the
    // field, the error label and the counter to exist.
    noteEdited();
    error_->hide();
}

void EntryNoteSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    note_->setFocus();
}

void EntryNoteSheet::noteEdited() {
    QString limited = firstCharacters(note_->text(), noteLimit);
    // Pasting 75 characters leaves the first 60. The counter below reads the field again, so it
    // shows 60/60 and not 75/60.
    if (limited != note_->text()) setTextQuietly(*note_, limited);
    error_->hide();
    counter_->setText(QStringLiteral("%1/%2").arg(characterCount(note_->text())).arg(noteLimit));
}

void EntryNoteSheet::save() {
    // The identifiers date from the opening of the sheet, so the note goes to that entry even if
    // another workspace has been selected since. An empty field is passed on as an empty note.
    if (store_.workspaces().updateEntryNote(note_->text().toStdString(), entry_.id, workspaceID_)) return accept();
    error_->setText(dashboardText(store_, "sheet.entry_note.error.save"_key));
    error_->show();
}

}  // namespace velmar::app
