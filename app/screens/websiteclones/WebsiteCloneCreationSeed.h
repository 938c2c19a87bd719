#pragma once

#include <optional>

#include "app/model/WebsiteClone.h"
#include "app/model/Workspace.h"
#include "app/store/WebsiteEntryDraft.h"

namespace velmar::app {

// What a screen asks the create website clone sheet to prefill.
struct WebsiteCloneCreationSeed {
    Uuid id{};                             // the entry or clone it starts from; the sheet ignores it
    std::optional<Uuid> workspaceID{};     // none: the presenter's fallback workspace
    WebsiteEntryDraft draft{};
    WebsiteCloneDevicePreset devicePreset = WebsiteCloneDevicePreset::adaptive;
    bool isCopy = false;
    std::optional<WebsiteCloneIconCustomization> iconCustomization{};

    bool operator==(const WebsiteCloneCreationSeed&) const = default;

    // A website entry with an address gives a seed; any other entry none.
    static std::optional<WebsiteCloneCreationSeed> fromWebsiteEntry(const WorkspaceEntry& entry, const Uuid& workspaceID);
    // The seed of a copy: the clone's address, name, source icon, preset and icon choice.
    static WebsiteCloneCreationSeed copying(const WebsiteCloneProfile& profile);
};

}  // namespace velmar::app
