#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/CloneProfile.h"
#include "app/model/PersistedWorkspaceRecords.h"
#include "app/model/Workspace.h"

// The rules that keep registered applications, workspace entries and clones consistent.
namespace velmar::app {

// Symbol and accent of the well-known applications, by bundle identifier in any case.
std::string fallbackApplicationSymbolName(std::string_view bundleIdentifier);
WorkspaceAccent commonApplicationAccent(std::string_view bundleIdentifier);

bool equalIgnoringCase(std::string_view a, std::string_view b);
// ASCII letters in small letters, as bundle identifiers are compared.
std::string lowerCased(std::string text);

ApplicationDescriptor makeApplicationDescriptor(const PersistedApplicationRecord& record);

// The applications still referred to by an original-application entry or a clone's source.
std::vector<ApplicationDescriptor> pruneUnreferencedApplications(const std::vector<ApplicationDescriptor>& applications,
                                                                  const std::vector<Workspace>& workspaces,
                                                                  const std::vector<CloneProfile>& clones);

// Clones whose source is not registered, or registered under another bundle identifier,
// are pointed at the first registration with their recorded source bundle identifier.
std::vector<CloneProfile> relinkCloneSourceApplications(std::vector<CloneProfile> clones,
                                                        const std::vector<ApplicationDescriptor>& applications);

// Ids of the clones whose source application is missing or registered under another
// bundle identifier, in clone order.
std::vector<Uuid> cloneIDsRequiringOriginalApplication(const std::vector<CloneProfile>& clones,
                                                       const std::vector<ApplicationDescriptor>& applications);

// Every original-application entry of the registration takes its name, symbol and accent.
std::vector<Workspace> updateApplicationEntries(std::vector<Workspace> workspaces,
                                                const ApplicationDescriptor& application);

}  // namespace velmar::app
