/*
 * Copies workspaces and localized texts into plain menu data, keeping the order of workspaces and
 * entries. The result has no widgets and does not refer back to the workspaces it was made from.
 */
#include "app/shell/MenuBarMenuModel.h"

namespace velmar::app {

MenuBarMenuModel MenuBarMenuModel::make(const std::vector<Workspace>& workspaces, const TextLookup& text,
                                        const std::string& applicationName, bool wantsSoftwareUpdateItem) {
    MenuBarMenuModel model;
    model.openMainWindowTitle = text("menu_bar.open_main"_key, {applicationName});
    model.spacesTitle = text("menu_bar.spaces"_key, {});
    model.emptySpacesTitle = text("menu_bar.empty_spaces"_key, {});
    // Left unset otherwise, which is how the menu builder knows to leave the item out.
    if (wantsSoftwareUpdateItem) model.softwareUpdateTitle = text("software_update.check"_key, {});
    model.quitTitle = text("menu_bar.quit"_key, {applicationName});
    // Looked up once, since the text is the same for every workspace.
    std::string launchAllTitle = text("workspace.launch_all"_key, {});
    for (const auto& workspace : workspaces) {
        // The entries start empty here and are filled by the loop below.
        WorkspaceItem item{workspace.id, workspace.name, {}, launchAllTitle};
        for (const auto& entry : workspace.entries)
            item.entries.push_back(
                {entry.id, entry.title, entry.kind, entry.referenceID, entry.websiteIconData, entry.symbolName});
        model.workspaces.push_back(std::move(item));
    }
    return model;
}

}  // namespace velmar::app
