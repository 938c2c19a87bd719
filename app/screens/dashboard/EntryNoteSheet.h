#pragma once

#include <QDialog>

#include "app/model/Workspace.h"

class QLabel;
class QLineEdit;

namespace velmar::app {

class VelmarStore;

// Writes, edits or clears an entry's note of at most 60 characters; the entry is a copy
// taken when the sheet opened. Closes itself once the store saved the note.
class EntryNoteSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int noteLimit = 60;

    EntryNoteSheet(VelmarStore& store, Uuid workspaceID, WorkspaceEntry entry, QWidget* parent = nullptr);
    const WorkspaceEntry& entry() const { return entry_; }
    void save();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void noteEdited();

    VelmarStore& store_;
    Uuid workspaceID_;
    WorkspaceEntry entry_;
    QLineEdit* note_;
    QLabel* error_;
    QLabel* counter_;
};

}  // namespace velmar::app
