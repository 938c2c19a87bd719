#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <optional>
#include <string>

#include "app/model/CloneDraft.h"
#include "app/model/CloneProfile.h"

class QLabel;
class QLineEdit;

class QPushButton;

namespace velmar::app {

class CloneIconEditor;
class VelmarStore;

// The sheet that renames a clone and changes its icon. It edits a draft of its own and hands
// it to the store; when the daemon finds the clone running it offers to quit it and save in
// one step. It closes itself only after the store saved; a failure leaves it open with what
// the user entered and the failure's text. Opened by the clone library and the dashboard:
// make it with the store and the clone, then open() it.
class EditCloneSheet final : public QDialog {
    Q_OBJECT
public:
    EditCloneSheet(VelmarStore& store, CloneProfile clone, QWidget* parent = nullptr);

    const CloneProfile& clone() const { return clone_; }
    const CloneDraft& draft() const { return draft_; }
    bool isSaving() const { return saving_; }
    bool canSave() const;
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    CloneIconEditor* iconEditor() const { return iconEditor_; }
    QMessageBox* runningConfirmation() const { return runningConfirmation_; }

    // The draft is complete enough to save: a name, and the icon its mode needs.
    static bool canSave(const CloneDraft& draft);

public slots:
    void save();
    void quitAndSave();
    void reject() override;

signals:
    // The store saved the edit; the sheet closes.
    void saved();

private:
    enum class Road { save, quitAndSave };
    void start(Road road);
    // `onlyDetachedJobs`: what runs of the clone are jobs detached from its ended program.
    void showRunningConfirmation(bool onlyDetachedJobs);
    void followBadgeText();
    void relabel();
    void refresh();

    VelmarStore& store_;
    const CloneProfile clone_;
    CloneDraft draft_;
    bool saving_ = false;
    std::optional<std::string> errorMessage_;

    QLabel* title_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLineEdit* name_ = nullptr;
    CloneIconEditor* iconEditor_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    QPointer<QMessageBox> runningConfirmation_;
};

}  // namespace velmar::app
