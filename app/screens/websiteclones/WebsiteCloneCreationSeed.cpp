/*
 * Turns a workspace's website entry, or an existing clone, into the values that prefill the create
 * sheet.
 */
#include "app/screens/websiteclones/WebsiteCloneCreationSeed.h"

namespace velmar::app {

std::optional<WebsiteCloneCreationSeed> WebsiteCloneCreationSeed::fromWebsiteEntry(const WorkspaceEntry& entry,
                                                                                   const Uuid& workspaceID) {
    // The address is optional even on a website entry, so it is tested before the dereference
    // below.
    if (entry.kind != WorkspaceEntryKind::website || !entry.websiteURLString) return std::nullopt;
    WebsiteCloneCreationSeed seed;
    seed.id = entry.id;
    seed.workspaceID = workspaceID;
    seed.draft = WebsiteEntryDraft(*entry.websiteURLString, entry.title, entry.websiteIconData);
    return seed;
}

// Unlike fromWebsiteEntry, this leaves workspaceID empty, since a profile is copied without naming
// a workspace.
WebsiteCloneCreationSeed WebsiteCloneCreationSeed::copying(const WebsiteCloneProfile& profile) {
    WebsiteCloneCreationSeed seed;
    seed.id = profile.id;
    // A customized clone's source icon, even when it has none; else its own icon.
    auto icon = profile.iconCustomization ? profile.iconCustomization->sourceIconData : profile.iconData;
    seed.draft = WebsiteEntryDraft(profile.startURLString, profile.name, std::move(icon));
    seed.devicePreset = profile.devicePreset;
    seed.isCopy = true;
    // An uncustomized clone passes on an empty choice, and its own icon then serves as the
    // draft's.
    seed.iconCustomization = profile.iconCustomization;
    return seed;
}

}  // namespace velmar::app
