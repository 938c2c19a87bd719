/*
 * Connects the shell's sections to the concrete pages, and those pages to the wizards and sheets
 * they open. The shell asks the factory for a section's widget; a page later calls back through
 * its options or the sheet openers it was given, and the dialog is built over the widget that
 * asked. The differences between the callers lie in the arguments: the starting step, the
 * workspace, what happens on completion and the analytics source.
 */
#include "app/shell/ApplicationScreens.h"

#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/dashboard/WorkspaceDashboard.h"
#include "app/screens/uninstall/ApplicationUninstallIconCache.h"
#include "app/screens/uninstall/ApplicationUninstallPage.h"
#include "app/screens/websiteclones/AddWebsiteCloneSheet.h"
#include "app/screens/websiteclones/AddWebsiteSheet.h"
#include "app/screens/websiteclones/CreateWebsiteCloneSheet.h"
#include "app/screens/websiteclones/WebsiteCloneLibraryView.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// The create-clone wizard over `parent`, open and gone when closed.
QDialog* openWizard(QWidget* parent, VelmarStore& store, CloneDraft draft, int step,
                    CreateCloneCompletionBehavior behavior, AnalyticsSource source) {
    // The wizard belongs to the parent and also deletes itself on close. open() returns at once,
    // so the pointer handed back is good only until the wizard closes; a caller that keeps it
    // needs a QPointer.
    auto* wizard = new CreateCloneWizard(store, std::move(draft), step, behavior, source, parent);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->open();
    return wizard;
}

// The clone editors the dashboard opens: the wizard and the clone library's edit sheet.
class ScreenCloneSheets final : public CloneSheetOpening {
public:
    QDialog* openCreateCloneWizard(QWidget* parent, VelmarStore& store, CloneDraft draft, WizardStep step) override {
        // From the dashboard the wizard only closes when done, while the wizards opened from the
        // library and the Applications page use showCloneLibrary.
        return openWizard(parent, store, std::move(draft), int(step), CreateCloneCompletionBehavior::dismissOnly,
                          AnalyticsSource::workspace);
    }
    QDialog* openEditClone(QWidget* parent, VelmarStore& store, CloneProfile clone) override {
        auto* sheet = new EditCloneSheet(store, std::move(clone), parent);
        // Without this a closed sheet would stay in memory, hidden, for as long as its parent
        // lives.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return sheet;
    }
};

// The website sheets the dashboard opens, from the website clone screens.
class ScreenWebsiteSheets final : public WebsiteSheetOpening {
public:
    QDialog* openWebsiteForm(QWidget* parent, VelmarStore& store, std::optional<Uuid> workspaceID,
                             std::optional<WorkspaceEntry> entry) override {
        // The website sheets are only built here: unlike the clone editors above, they are
        // returned without open() and without delete on close, so both are left to the caller.
        return new AddWebsiteSheet(store, workspaceID, std::move(entry), parent);
    }
    QDialog* openWebsiteClonePicker(QWidget* parent, VelmarStore& store, std::optional<Uuid> workspaceID) override {
        return new AddWebsiteCloneSheet(store, workspaceID, parent);
    }
    QDialog* openCreateWebsiteClone(QWidget* parent, VelmarStore& store, std::optional<Uuid> workspaceID,
                                    std::optional<WorkspaceEntry> fromEntry) override {
        std::optional<WebsiteCloneCreationSeed> seed;
        // Three outcomes: no entry gives a sheet without a seed; an entry with a workspace gives a
        // seeded sheet if a seed can be made; an entry without a workspace gives null. Callers
        // must therefore expect null.
        if (fromEntry) {
            // An entry that gives no seed (no website, no address) opens nothing.
            if (workspaceID) seed = WebsiteCloneCreationSeed::fromWebsiteEntry(*fromEntry, *workspaceID);
            if (!seed) return nullptr;
        }
        return new CreateWebsiteCloneSheet(store, seed, workspaceID, AnalyticsSource::workspace, parent);
    }
};

CloneLibraryPage::Options cloneLibraryOptions() {
    CloneLibraryPage::Options options;
    // A new clone from the library: the first workspace gets it; the library shows it.
    options.openCloneWizard = [](QWidget& page) {
        // The cast is unchecked, so these options may only go to a CloneLibraryPage that passes
        // itself.
        auto& store = static_cast<CloneLibraryPage&>(page).store();
        CloneDraft draft;
        // With no workspace yet, the draft keeps its default workspaceID and the wizard still
        // opens.
        if (auto first = store.workspaces().firstWorkspace()) draft.workspaceID = first->id;
        return openWizard(&page, store, std::move(draft), 1, CreateCloneCompletionBehavior::showCloneLibrary,
                          AnalyticsSource::cloneLibrary);
    };
    options.makeWebsiteCloneLibrary = [](VelmarStore& store) -> QWidget* { return new WebsiteCloneLibraryView(store); };
    options.openWebsiteCloneCreator = [](QWidget& page) {
        auto& store = static_cast<CloneLibraryPage&>(page).store();
        auto first = store.workspaces().firstWorkspace();
        // No seed, so the sheet starts without a website entry; the first workspace is passed if
        // there is one, otherwise none.
        auto* sheet = new CreateWebsiteCloneSheet(store, std::nullopt, first ? std::optional(first->id) : std::nullopt,
                                                  AnalyticsSource::cloneLibrary, &page);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    };
    return options;
}

// The Applications page's clone actions: step 2 with the row's draft, else step 1 empty.
ApplicationUninstallPage::Options uninstallPageOptions() {
    ApplicationUninstallPage::Options options;
    options.openCloneWizard = [](QWidget& page, std::optional<CloneDraft> draft) {
        auto& store = static_cast<ApplicationUninstallPage&>(page).store();
        // Must agree with the draft below: a row's draft starts at step 2, while no draft means an
        // empty CloneDraft at step 1.
        const int step = draft ? 2 : 1;
        return openWizard(&page, store, draft.value_or(CloneDraft{}), step,
                          CreateCloneCompletionBehavior::showCloneLibrary, AnalyticsSource::applicationUninstall);
    };
    return options;
}

}  // namespace

std::shared_ptr<CloneSheetOpening> makeCloneSheets() { return std::make_shared<ScreenCloneSheets>(); }

std::shared_ptr<WebsiteSheetOpening> makeWebsiteSheets() { return std::make_shared<ScreenWebsiteSheets>(); }

ScreenFactory makeApplicationScreens() {
    // One icon cache for the life of the window, whatever number of times the page is made.
    auto uninstallIcons = std::make_shared<std::shared_ptr<ApplicationUninstallIconCache>>();
    // The outer pointer is a shared slot, captured by value, so copies of the factory use the same
    // cache. It also lets the lambda fill the slot without being mutable.
    return [uninstallIcons](SidebarSection section, VelmarStore& store) -> QWidget* {
        switch (section) {
            case SidebarSection::workspaces:
                return new WorkspaceDashboard(store, makeCloneSheets(), nullptr, makeWebsiteSheets());
            case SidebarSection::clones: return new CloneLibraryPage(store, cloneLibraryOptions());
            case SidebarSection::applicationUninstall:
                // Made on the first visit to the page, then reused by later ones.
                if (!*uninstallIcons) *uninstallIcons = std::make_shared<ApplicationUninstallIconCache>();
                return new ApplicationUninstallPage(store, *uninstallIcons, uninstallPageOptions());
            default: return nullptr;
        }
    };
}

}  // namespace velmar::app
