#include "app/shell/ApplicationScreens.h"

#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/dashboard/WorkspaceDashboard.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// The create-clone wizard over `parent`, open and gone when closed.
QDialog* openWizard(QWidget* parent, VelmarStore& store, CloneDraft draft, int step,
                    CreateCloneCompletionBehavior behavior, AnalyticsSource source) {
    auto* wizard = new CreateCloneWizard(store, std::move(draft), step, behavior, source, parent);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->open();
    return wizard;
}

// The clone editors the dashboard opens: the wizard and the clone library's edit sheet.
class ScreenCloneSheets final : public CloneSheetOpening {
public:
    QDialog* openCreateCloneWizard(QWidget* parent, VelmarStore& store, CloneDraft draft, WizardStep step) override {
        return openWizard(parent, store, std::move(draft), int(step), CreateCloneCompletionBehavior::dismissOnly,
                          AnalyticsSource::workspace);
    }
    QDialog* openEditClone(QWidget* parent, VelmarStore& store, CloneProfile clone) override {
        auto* sheet = new EditCloneSheet(store, std::move(clone), parent);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return sheet;
    }
};

}  // namespace

std::shared_ptr<CloneSheetOpening> makeCloneSheets() { return std::make_shared<ScreenCloneSheets>(); }

ScreenFactory makeApplicationScreens() {
    return [](SidebarSection section, VelmarStore& store) -> QWidget* {
        switch (section) {
            case SidebarSection::workspaces: return new WorkspaceDashboard(store, makeCloneSheets());
            case SidebarSection::clones: {
                // A new clone from the library: the first workspace gets it; the library shows it.
                CloneLibraryPage::Options options;
                options.openCloneWizard = [&store](QWidget& page) {
                    CloneDraft draft;
                    if (auto first = store.workspaces().firstWorkspace()) draft.workspaceID = first->id;
                    openWizard(&page, store, std::move(draft), 1, CreateCloneCompletionBehavior::showCloneLibrary,
                               AnalyticsSource::cloneLibrary);
                };
                return new CloneLibraryPage(store, std::move(options));
            }
            default: return nullptr;
        }
    };
}

}  // namespace velmar::app
