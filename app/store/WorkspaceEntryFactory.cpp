/*
 * Builds entries for the four kinds of thing a workspace can hold, copying the display fields at
 * that moment, so a later change to the source does not reach the entry by itself. Entries for
 * applications, clones and website clones point back through referenceID, while a website entry
 * carries its own address, icon and browser choice.
 */
#include "app/store/WorkspaceEntryFactory.h"

#include "app/store/StateMapping.h"

namespace velmar::app {

WorkspaceEntry makeApplicationEntry(const ApplicationDescriptor& application) {
    WorkspaceEntry entry;
    entry.id = Uuid::random();
    entry.kind = WorkspaceEntryKind::originalApplication;
    entry.title = application.name;
    entry.symbolName = application.symbolName;
    entry.accent = application.accent;
    entry.referenceID = application.id;
    return entry;
}

WorkspaceEntry makeCloneEntry(const CloneProfile& clone, const ApplicationDescriptor* source) {
    WorkspaceEntry entry;
    entry.id = Uuid::random();
    entry.kind = WorkspaceEntryKind::clone;
    entry.title = clone.name;
    // Without a registered source the entry still gets a generic symbol and accent, so a null
    // `source` is allowed.
    entry.symbolName = source ? source->symbolName : "app.fill";
    entry.accent = source ? source->accent : WorkspaceAccent::amber;
    entry.referenceID = clone.id;
    entry.launchState = launchStateOf(clone.status);
    return entry;
}

LaunchState launchStateOf(CloneStatus status) {
    switch (status) {
        case CloneStatus::notRunning: return LaunchState::notRunning;
        case CloneStatus::launching: return LaunchState::launching;
        case CloneStatus::running: return LaunchState::running;
    }
    // Reached only for a value outside the enumerators, which is shown as not running.
    return LaunchState::notRunning;
}

WorkspaceEntry makeWebsiteEntry(std::string title, const std::string& url, std::optional<Bytes> iconData,
                                WebsiteBrowserSelection browser) {
    WorkspaceEntry entry;
    entry.id = Uuid::random();
    entry.kind = WorkspaceEntryKind::website;
    entry.title = std::move(title);
    entry.subtitle = websiteSubtitle(url);
    entry.symbolName = "safari.fill";
    entry.accent = WorkspaceAccent::cyan;
    entry.websiteURLString = url;
    // An icon exactly at the limit is kept; a larger one leaves the entry without an icon rather
    // than failing.
    if (iconData && iconData->size() <= maximumSavedIconByteCount) entry.websiteIconData = std::move(iconData);
    entry.websiteBrowserSelection = std::move(browser);
    return entry;
}

WorkspaceEntry makeWebsiteCloneEntry(const WebsiteCloneProfile& websiteClone) {
    WorkspaceEntry entry;
    entry.id = Uuid::random();
    entry.kind = WorkspaceEntryKind::websiteClone;
    entry.title = websiteClone.name;
    entry.subtitle = websiteSubtitle(websiteClone.startURLString);
    entry.symbolName = "network";
    entry.accent = WorkspaceAccent::mint;
    // Together with the kind, this id is what removeEntriesReferringTo matches when the website
    // clone goes.
    entry.referenceID = websiteClone.id;
    entry.websiteIconData = websiteClone.iconData;
    return entry;
}

}  // namespace velmar::app
