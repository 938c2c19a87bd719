#pragma once

#include <QWidget>
#include <optional>

#include "app/model/ApplicationDescriptor.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace velmar::app {

class AppIconView;
class CloneSharingLookup;
class CloneSharingNotice;
class CreateCloneWizard;
class StatusPill;
class WizardErrorBlock;

// The wizard's third step: a card with the clone's icon, name and summary and its status,
// the creation's determinate progress with its Cancel while this wizard's creation runs, what
// the clone will still share with the original, the agreement checkbox and link while nothing
// runs, and the creation's error.
class ConfirmationStep final : public QWidget {
    Q_OBJECT
public:
    explicit ConfirmationStep(CreateCloneWizard& wizard, QWidget* parent = nullptr);

    QProgressBar* progressBar() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    QCheckBox* agreement() const { return agreement_; }
    StatusPill* statusPill() const { return pill_; }
    QString summaryText() const;
    CloneSharingNotice* sharingNotice() const { return sharing_; }
    CloneSharingLookup* sharingLookup() const { return sharingLookup_; }
    QString progressText() const;

private:
    void refresh();
    void showIcon();
    // What a clone of the source will still share, once its bundle has been read.
    void showSharing(const std::optional<ApplicationDescriptor>& source);

    CreateCloneWizard& wizard_;
    QLabel* title_ = nullptr;
    QStackedWidget* icon_ = nullptr;
    AppIconView* appIcon_ = nullptr;
    QLabel* customIcon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* summary_ = nullptr;
    StatusPill* pill_ = nullptr;
    CloneSharingNotice* sharing_ = nullptr;
    CloneSharingLookup* sharingLookup_ = nullptr;
    QWidget* progressSection_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QWidget* agreementRow_ = nullptr;
    QCheckBox* agreement_ = nullptr;
    QPushButton* agreementLink_ = nullptr;
    WizardErrorBlock* error_ = nullptr;
};

}  // namespace velmar::app
