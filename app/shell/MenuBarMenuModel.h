#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/TextFormat.h"
#include "app/model/TextKey.h"
#include "app/model/Workspace.h"

namespace velmar::app {

// What the status-item menu shows, built from the store's workspaces in the interface
// language.
struct MenuBarMenuModel {
    struct EntryItem {
        Uuid id{};
        std::string title;
        WorkspaceEntryKind kind = WorkspaceEntryKind::originalApplication;
        std::optional<Uuid> referenceID;
        std::optional<Bytes> websiteIconData;
        std::string symbolName;
        bool operator==(const EntryItem&) const = default;
    };
    struct WorkspaceItem {
        Uuid id{};
        std::string title;
        std::vector<EntryItem> entries;
        std::string launchAllTitle;
        bool operator==(const WorkspaceItem&) const = default;
    };

    // A key's text in the interface language, "{appName}" filled in, then the arguments.
    using TextLookup = std::function<std::string(TextKey, const TextArguments&)>;

    static MenuBarMenuModel make(const std::vector<Workspace>& workspaces, const TextLookup& text,
                                 const std::string& applicationName, bool wantsSoftwareUpdateItem);

    std::string openMainWindowTitle;
    std::string spacesTitle;
    std::string emptySpacesTitle;
    std::optional<std::string> softwareUpdateTitle;
    std::string quitTitle;
    std::vector<WorkspaceItem> workspaces;

    bool operator==(const MenuBarMenuModel&) const = default;
};

}  // namespace velmar::app
