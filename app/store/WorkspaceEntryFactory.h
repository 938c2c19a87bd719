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
WorkspaceEntry makeWebsiteCloneEntry(const WebsiteCloneProfile& websiteClone);

}  // namespace velmar::app
