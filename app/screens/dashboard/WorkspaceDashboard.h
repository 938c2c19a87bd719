#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <memory>
#include <unordered_set>

#include "app/screens/dashboard/DashboardPresenting.h"

class QDialog;
class QMessageBox;

namespace velmar::app {

class EntryGrid;
class TitleRow;
class VelmarStore;
class WorkspaceEmptyState;
class WorkspaceHeader;
class WorkspaceApplicationPicker;
class WorkspaceTabStrip;

// The workspace screen: the title row, the workspace tabs, the selected workspace's header
// and its entries as cards (or its empty state). Every sheet and alert of the screen is
// opened here, window-modal, and tracked so that the screen knows what is open.
class WorkspaceDashboard final : public QScrollArea, private DashboardPresenting {
    Q_OBJECT
public:
    // `cloneSheets`: the create-clone wizard and the clone edit sheet (none: they open nothing).
    // `websiteSheets`: the website, website-clone picker and website-clone creation sheets.
    WorkspaceDashboard(VelmarStore& store, std::shared_ptr<CloneSheetOpening> cloneSheets = nullptr,
                       QWidget* parent = nullptr, std::shared_ptr<WebsiteSheetOpening> websiteSheets = nullptr);
    ~WorkspaceDashboard() override;

    TitleRow* titleRow() const { return titleRow_; }
    WorkspaceTabStrip* tabStrip() const { return tabStrip_; }
    WorkspaceHeader* header() const { return header_; }
    EntryGrid* entryGrid() const { return grid_; }
    WorkspaceEmptyState* emptyState() const { return emptyState_; }

    // What "Add Application" opens (made the first time).
    WorkspaceApplicationPicker* applicationPicker() const { return applicationPicker_; }
    // What is open now (none when closed).
    QDialog* clonePicker() const { return clonePicker_; }
    QDialog* newCloneWizard() const { return newCloneWizard_; }
    QDialog* draftWizard() const { return draftWizard_; }
    QDialog* editCloneSheet() const { return editCloneSheet_; }
    QDialog* workspaceForm() const { return workspaceForm_; }
    QDialog* renameSheet() const { return renameSheet_; }
    QDialog* noteSheet() const { return noteSheet_; }
    QDialog* websiteForm() const { return websiteForm_; }
    QDialog* websiteClonePicker() const { return websiteClonePicker_; }
    QDialog* websiteCloneCreator() const { return websiteCloneCreator_; }
    QMessageBox* deleteAlert() const { return deleteAlert_; }
    QMessageBox* restorationAlert() const { return restorationAlert_; }

protected:
    // Return and Enter press the focused button, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The parts' requests.
    void showApplicationPicker(QWidget& anchor) override;
    void showClonePicker() override;
    void showNewCloneWizard() override;
    void showCloneDraft(CloneDraft draft) override;
    void showWorkspaceForm() override;
    void renameWorkspace(const Workspace& workspace) override;
    void confirmWorkspaceDeletion(const Workspace& workspace) override;
    void editEntryNote(const Uuid& workspaceID, const WorkspaceEntry& entry) override;
    void editClone(const CloneProfile& clone) override;
    void restoreClone(const Uuid& cloneID) override;
    void showWebsiteForm() override;
    void showWebsiteClonePicker() override;
    void showNewWebsiteClone() override;
    void editWebsite(const Uuid& workspaceID, const WorkspaceEntry& entry) override;
    void createWebsiteClone(const Uuid& workspaceID, const WorkspaceEntry& entry) override;

    void canCloneAppsChanged();
    void showRestorationError(const QString& message);
    // Opens a sheet unless one of its kind is open already.
    void present(QPointer<QDialog>& slot, QDialog* sheet);

    VelmarStore& store_;
    std::shared_ptr<CloneSheetOpening> cloneSheets_;
    std::shared_ptr<WebsiteSheetOpening> websiteSheets_;
    TitleRow* titleRow_;
    WorkspaceTabStrip* tabStrip_;
    WorkspaceHeader* header_;
    EntryGrid* grid_;
    WorkspaceEmptyState* emptyState_;
    bool couldCloneApps_;
    std::unordered_set<Uuid> restoringCloneIDs_;
    WorkspaceApplicationPicker* applicationPicker_ = nullptr;
    QPointer<QDialog> clonePicker_;
    QPointer<QDialog> newCloneWizard_;
    QPointer<QDialog> draftWizard_;
    QPointer<QDialog> editCloneSheet_;
    QPointer<QDialog> workspaceForm_;
    QPointer<QDialog> renameSheet_;
    QPointer<QDialog> noteSheet_;
    QPointer<QDialog> websiteForm_;
    QPointer<QDialog> websiteClonePicker_;
    QPointer<QDialog> websiteCloneCreator_;
    QPointer<QMessageBox> deleteAlert_;
    QPointer<QMessageBox> restorationAlert_;
};

}  // namespace velmar::app
