#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/CloneDraft.h"
#include "app/screens/uninstall/ApplicationCandidateRow.h"
#include "app/screens/uninstall/ApplicationUninstallConfirmationSheet.h"


// The Applications page: the installed applications with search, their rows, and what the
// store's uninstall controller publishes: the confirmation sheet for each new plan, the error
// banner, the residual-files panel, and the drop target over the list, where an application
// bundle dropped from the file manager is inspected. The page keeps only presentation state;
// the candidates, plans and messages are the store's, the icons the shell's cache.
namespace velmar::app {

class ApplicationDropOverlay;
class ApplicationListHeader;
class ApplicationListStates;
class ApplicationUninstallErrorBanner;
class ResidualFilesPanel;

class ApplicationUninstallPage final : public QWidget, public ApplicationCandidateRowHost {
    Q_OBJECT

public:
    struct Options {
        // Opens the create-clone wizard over the page, at its second step with a draft or at
        // its first without, and gives it (the page closes it when cloning becomes
        // unavailable); none: the clone actions open nothing.
        std::function<QDialog*(QWidget& page, std::optional<CloneDraft> draft)> openCloneWizard;
    };

    ApplicationUninstallPage(VelmarStore& store, std::shared_ptr<ApplicationUninstallIconCache> iconCache,
                             Options options = {}, QWidget* parent = nullptr);
    ~ApplicationUninstallPage() override;

    // ApplicationCandidateRowHost
    VelmarStore& store() const override { return store_; }
    ApplicationUninstallIconCache& iconCache() const override { return *iconCache_; }
    std::optional<Uuid> inspectingCandidateID() const override { return inspectingCandidateID_; }
    std::optional<Uuid> preparingCloneCandidateID() const override { return preparingCloneCandidateID_; }
    void cloneCandidate(const InstalledApplicationCandidate& candidate) override;
    void uninstallCandidate(const InstalledApplicationCandidate& candidate) override;

    // The pieces, for the tests and the shell.
    ApplicationListHeader& header() const { return *header_; }
    ApplicationListStates& listStates() const { return *states_; }
    ResidualFilesPanel& residualPanel() const { return *residuals_; }
    ApplicationUninstallErrorBanner& errorBanner() const { return *banner_; }
    ApplicationDropOverlay& dropOverlay() const { return *overlay_; }
    QWidget& dropZone() const { return *dropZone_; }
    ApplicationUninstallConfirmationSheet* confirmationSheet() const { return sheet_; }
    QMessageBox* relatedClonesAlert() const { return clonesAlert_; }
    const std::optional<Uuid>& presentedApplicationUninstallPlanID() const { return presentedPlanID_; }
    bool isShowingConfirmation() const { return showingConfirmation_; }
    bool isApplicationDropTargeted() const { return dropTargeted_; }

    // The page's actions.
    void rescan();
    void retryAfterError();
    void uninstallOtherApplication();
    void beginNewClone();
    void acceptDroppedApplications(std::vector<std::filesystem::path> urls);
    void setApplicationDropTargeted(bool targeted);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void followPlan();
    void showConfirmation();
    void confirmationDismissed();
    void showRelatedClonesAlert();
    void refresh();
    void relabel();
    void refreshRows();

    VelmarStore& store_;
    std::shared_ptr<ApplicationUninstallIconCache> iconCache_;
    Options options_;
    std::optional<Uuid> inspectingCandidateID_;
    std::optional<Uuid> preparingCloneCandidateID_;
    std::optional<Uuid> presentedPlanID_;
    std::optional<Uuid> watchedPlanID_;
    bool showingConfirmation_ = false;
    bool dropTargeted_ = false;
    ApplicationUninstallErrorBanner* banner_ = nullptr;
    ApplicationListHeader* header_ = nullptr;
    ResidualFilesPanel* residuals_ = nullptr;
    QWidget* dropZone_ = nullptr;
    ApplicationListStates* states_ = nullptr;
    ApplicationDropOverlay* overlay_ = nullptr;
    QPointer<ApplicationUninstallConfirmationSheet> sheet_;
    QPointer<QMessageBox> clonesAlert_;
    QPointer<QDialog> cloneWizard_;
};

}  // namespace velmar::app
