#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "helper/appuninstall/ApplicationUninstallEngine.h"

// How the inspection folds its candidates together and orders them.
namespace velmar::helper {

// The names in a folder, hidden ones left out; none when it cannot be listed.
std::vector<std::string> visibleEntryNames(const std::filesystem::path& folder);

// Kind and standardized path: one candidate per key. A candidate selected by default is not
// replaced by an unselected one; otherwise the later one stays.
void mergeCandidate(std::vector<ApplicationUninstallCandidate>& merged, const ApplicationUninstallCandidate& candidate);

// The application first, then by kind name, then by path.
bool candidatePrecedes(const ApplicationUninstallCandidate& a, const ApplicationUninstallCandidate& b);

}  // namespace velmar::helper
