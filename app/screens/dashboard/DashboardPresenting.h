#pragma once

#include <optional>

#include "app/model/CloneDraft.h"
#include "app/model/CloneProfile.h"
#include "app/model/Workspace.h"

class QDialog;
class QWidget;

namespace velmar::app {

class VelmarStore;

// What the parts of the dashboard ask the screen to present; the screen owns every sheet
// and alert, the parts only ask.
class DashboardPresenting {
public:
    virtual ~DashboardPresenting() = default;
    virtual void showClonePicker() = 0;
    virtual void showNewCloneWizard() = 0;
    virtual void showCloneDraft(CloneDraft draft) = 0;
    virtual void showWorkspaceForm() = 0;
    virtual void renameWorkspace(const Workspace& workspace) = 0;
    virtual void confirmWorkspaceDeletion(const Workspace& workspace) = 0;
    virtual void editEntryNote(const Uuid& workspaceID, const WorkspaceEntry& entry) = 0;
    virtual void editClone(const CloneProfile& clone) = 0;
    virtual void restoreClone(const Uuid& cloneID) = 0;
};

// Opens the clone editors that other screens provide: the create-clone wizard and the clone
// edit sheet. Each returns its window-modal dialog, already open, or none when it offers none.
class CloneSheetOpening {
public:
    enum class WizardStep { chooseSource = 1, customize = 2 };
    virtual ~CloneSheetOpening() = default;
    // Closes itself only after a clone was made; its analytics source is the workspace.
    virtual QDialog* openCreateCloneWizard(QWidget* parent, VelmarStore& store, CloneDraft draft, WizardStep step) = 0;
    virtual QDialog* openEditClone(QWidget* parent, VelmarStore& store, CloneProfile clone) = 0;
};

// Until those screens exist: nothing opens.
class NoCloneSheets final : public CloneSheetOpening {
public:
    QDialog* openCreateCloneWizard(QWidget*, VelmarStore&, CloneDraft, WizardStep) override { return nullptr; }
    QDialog* openEditClone(QWidget*, VelmarStore&, CloneProfile) override { return nullptr; }
};

}  // namespace velmar::app
