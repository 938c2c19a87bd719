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
    // The applications to add to the selected workspace, below the control that asked.
    virtual void showApplicationPicker(QWidget& anchor) = 0;
    virtual void showClonePicker() = 0;
    virtual void showNewCloneWizard() = 0;
    virtual void showCloneDraft(CloneDraft draft) = 0;
    virtual void showWorkspaceForm() = 0;
    virtual void renameWorkspace(const Workspace& workspace) = 0;
    virtual void confirmWorkspaceDeletion(const Workspace& workspace) = 0;
    virtual void editEntryNote(const Uuid& workspaceID, const WorkspaceEntry& entry) = 0;
    virtual void editClone(const CloneProfile& clone) = 0;
    virtual void restoreClone(const Uuid& cloneID) = 0;
    virtual void showWebsiteForm() = 0;
    virtual void showWebsiteClonePicker() = 0;
    virtual void showNewWebsiteClone() = 0;
    virtual void editWebsite(const Uuid& workspaceID, const WorkspaceEntry& entry) = 0;
    virtual void createWebsiteClone(const Uuid& workspaceID, const WorkspaceEntry& entry) = 0;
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

// Opens the website sheets that the website clone screens provide. Each returns its
// window-modal dialog, already open, or none when it offers none.
class WebsiteSheetOpening {
public:
    virtual ~WebsiteSheetOpening() = default;
    // A new website entry (no entry) or the entry to edit, for that workspace.
    virtual QDialog* openWebsiteForm(QWidget* parent, VelmarStore& store, std::optional<Uuid> workspaceID,
                                     std::optional<WorkspaceEntry> entry) = 0;
    virtual QDialog* openWebsiteClonePicker(QWidget* parent, VelmarStore& store, std::optional<Uuid> workspaceID) = 0;
    // A new website clone for the workspace, from a website entry when one is given.
    virtual QDialog* openCreateWebsiteClone(QWidget* parent, VelmarStore& store, std::optional<Uuid> workspaceID,
                                            std::optional<WorkspaceEntry> fromEntry) = 0;
};

// Until those screens are wired in: nothing opens.
class NoWebsiteSheets final : public WebsiteSheetOpening {
public:
    QDialog* openWebsiteForm(QWidget*, VelmarStore&, std::optional<Uuid>, std::optional<WorkspaceEntry>) override {
        return nullptr;
    }
    QDialog* openWebsiteClonePicker(QWidget*, VelmarStore&, std::optional<Uuid>) override { return nullptr; }
    QDialog* openCreateWebsiteClone(QWidget*, VelmarStore&, std::optional<Uuid>, std::optional<WorkspaceEntry>) override {
        return nullptr;
    }
};

}  // namespace velmar::app
