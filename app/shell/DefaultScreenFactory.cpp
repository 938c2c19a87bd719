/*
 * Builds the clone library with its default options for the clones section and returns null for
 * the other sections.
 */
#include "app/shell/DefaultScreenFactory.h"

#include "app/screens/clonelibrary/CloneLibraryPage.h"

namespace velmar::app {

ScreenFactory defaultScreenFactory() {
    return [](SidebarSection section, VelmarStore& store) -> QWidget* {
        switch (section) {
            case SidebarSection::clones: return new CloneLibraryPage(store);
            default: return nullptr;
        }
    };
}

}  // namespace velmar::app
