#pragma once

#include "app/model/ApplicationDescriptor.h"
#include "app/model/CloneProfile.h"
#include "app/model/WebsiteClone.h"
#include "app/model/Workspace.h"

// New workspace entries, each with a fresh id.
namespace velmar::app {

WorkspaceEntry makeApplicationEntry(const ApplicationDescriptor& application);
// `source` is the clone's registered source application, when there is one.
WorkspaceEntry makeCloneEntry(const CloneProfile& clone, const ApplicationDescriptor* source);
// `url` is a normalized address; icon data above the saved-icon limit is dropped.
WorkspaceEntry makeWebsiteEntry(std::string title, const std::string& url, std::optional<Bytes> iconData,
                                WebsiteBrowserSelection browser);
WorkspaceEntry makeWebsiteCloneEntry(const WebsiteCloneProfile& websiteClone);

// The launch state a clone's entries show: the clone's own run state.
LaunchState launchStateOf(CloneStatus status);

}  // namespace velmar::app
