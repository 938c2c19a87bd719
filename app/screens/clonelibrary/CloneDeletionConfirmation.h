#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/model/CloneDeletionInspection.h"
#include "app/screens/clonelibrary/CloneScreenText.h"

#include <qcoro/qcorotask.h>

class QLabel;

class QPushButton;

namespace velmar::app {

// The alert the page raises over the deletion confirmation: a failed deletion with its
// message, or the clone still running (its program, or only jobs the user detached from it,
// which the quit ends too). Its identity is its kind alone.
struct CloneDeletionConfirmationAlert {
    struct DeletionFailed {
        std::string message;
        bool operator==(const DeletionFailed&) const = default;
    };
    struct CloneRunning {
        bool onlyDetachedJobs = false;
        bool operator==(const CloneRunning&) const = default;
    };
    std::variant<DeletionFailed, CloneRunning> value;

    static CloneDeletionConfirmationAlert deletionFailed(std::string message) { return {DeletionFailed{std::move(message)}}; }
    static CloneDeletionConfirmationAlert cloneRunning(bool onlyDetachedJobs = false) {
        return {CloneRunning{onlyDetachedJobs}};
    }
    std::string id() const { return value.index() == 0 ? "deletion-failed" : "clone-running"; }
    bool operator==(const CloneDeletionConfirmationAlert&) const = default;
};

// What deleting a clone removes, with the sizes and their total, and Cancel and Delete. It
// owns no deletion: the page's callbacks do the work, and the page decides when it closes
// and which alert it shows. A destructive callback starts at most once at a time; while one
// runs, or while the store deletes this plan, the sheet cannot be closed.
class CloneDeletionConfirmation final : public QDialog {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<>()>;
    struct Callbacks {
        std::function<void()> onCancel;
        Action onDelete;
        Action onTerminateAndDelete;
    };

    CloneDeletionConfirmation(CloneDeletionInspection inspection, ScreenText text, bool isDeleting, Callbacks callbacks,
                              QWidget* parent = nullptr);

    const CloneDeletionInspection& inspection() const { return inspection_; }
    void setDeleting(bool deleting);
    bool isBusy() const { return submitting_ || deleting_; }
    // Shows the page's alert over the sheet; none takes it down.
    void setAlert(std::optional<CloneDeletionConfirmationAlert> alert);
    QMessageBox* alertBox() const { return alertBox_; }
    // The guarded start of a destructive callback.
    void submit(const Action& action);

    // The sheet's summary: the number of rows and their total size.
    static QString summaryText(const CloneDeletionInspection& inspection, const ScreenText& text);
    static TextKey titleKey(const CloneDeletionPresentationItemKind& kind);
    static const char* symbolName(const CloneDeletionPresentationItemKind& kind);

signals:
    // The user closed the alert; the page clears its alert state.
    void alertDismissed();

public slots:
    void reject() override;

private:
    QWidget* makeHeader();
    QString messageOf(const CloneDeletionConfirmationAlert& alert) const;
    QWidget* makeItemList();
    QWidget* makeItemRow(const CloneDeletionPresentationItem& item);
    QWidget* makeFooter();
    void refresh();
    void showAlert(const CloneDeletionConfirmationAlert& alert);

    CloneDeletionInspection inspection_;
    ScreenText text_;
    Callbacks callbacks_;
    bool deleting_ = false;
    bool submitting_ = false;
    std::optional<CloneDeletionConfirmationAlert> alert_;
    QPointer<QMessageBox> alertBox_;
    QPushButton* cancel_ = nullptr;
    QPushButton* delete_ = nullptr;
};

}  // namespace velmar::app
