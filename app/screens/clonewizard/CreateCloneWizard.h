#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <optional>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/CloneDraft.h"
#include "app/screens/clonelibrary/CloneScreenText.h"
#include "app/screens/clonewizard/CreateCloneCompletionBehavior.h"
#include "app/screens/clonewizard/CreateCloneWizardState.h"
#include "app/screens/clonewizard/CreationFailure.h"
#include "app/services/AnalyticsEvent.h"
#include "helper/protocol/Progress.h"

class QLabel;
class QStackedWidget;

namespace velmar::app {

class ConfirmationStep;
class CustomizeStep;
class SourceApplicationStep;
class VelmarStore;
class WizardFooter;
class WizardStepMarks;

// The window-modal sheet that makes a clone in three steps: the source application, its
// name, workspace and icon, then a summary with the agreement and the creation's progress.
// It keeps the state of its steps; the store does the work. It cannot be closed by any road
// while a preflight, a creation or the website fallback runs. Make it with the opener's four
// values, then open() it.
class CreateCloneWizard final : public QDialog {
    Q_OBJECT
public:
    CreateCloneWizard(VelmarStore& store, CloneDraft draft, int step, CreateCloneCompletionBehavior completionBehavior,
                      AnalyticsSource analyticsSource, QWidget* parent = nullptr);
    ~CreateCloneWizard() override;

    VelmarStore& store() const { return store_; }
    const CreateCloneWizardState& state() const { return state_; }
    CreateCloneCompletionBehavior completionBehavior() const { return completionBehavior_; }
    // The wizard's texts, in its own language; the summary's and the progress's, in the store's.
    ScreenText text() const;
    ScreenText storeText() const;
    // The registered application the draft names, if any.
    std::optional<ApplicationDescriptor> selectedSourceApplication() const;
    // The store's progress while it is this wizard's creation's, else none.
    std::optional<protocol::HelperProgressUpdate> creationProgress() const;
    const std::optional<Uuid>& creatingCloneID() const { return creatingCloneID_; }
    bool websiteClonesSupported() const;
    QMessageBox* agreementAlert() const { return agreementAlert_; }

    // What the steps and the footer do.
    void selectSourceApplication(const ApplicationDescriptor& application);
    void setDisplayName(const std::string& name);
    void setWorkspace(std::optional<Uuid> workspaceID);
    void setIconDraft(const CloneIconDraft& icon, bool badgeChanged);
    void setAgreesToCloneAgreement(bool agrees);
    void goBack();
    void advance();
    void createClone();
    void cancelCreation();
    void startWebsiteFallback();
    // The language the wizard follows changed (the store's, or the system's while it is `system`).
    void applyLanguage(AppLanguage language);

public slots:
    // Refused while a task runs.
    void reject() override;

signals:
    void stateChanged();
    // A new step is shown; the steps that hold state of their own start again.
    void stepChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applySourceApplication(const ApplicationDescriptor& application);
    void startPreflight();
    void handleCreationFailure(const CreationFailure& failure);
    void setStep(int step);
    void changed();
    void relabel();
    void showAgreementAlert();
    void finish();

    VelmarStore& store_;
    CreateCloneWizardState state_;
    const CreateCloneCompletionBehavior completionBehavior_;
    const AnalyticsSource analyticsSource_;
    std::optional<Uuid> creatingCloneID_;

    QLabel* title_ = nullptr;
    WizardStepMarks* marks_ = nullptr;
    QStackedWidget* steps_ = nullptr;
    SourceApplicationStep* sourceStep_ = nullptr;
    CustomizeStep* customizeStep_ = nullptr;
    ConfirmationStep* confirmationStep_ = nullptr;
    WizardFooter* footer_ = nullptr;
    QPointer<QMessageBox> agreementAlert_;
};

}  // namespace velmar::app
