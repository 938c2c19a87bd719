#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "helper/appuninstall/ApplicationUninstallEngine.h"

// How the inspection folds its candidates together and orders them.
namespace velmar::helper {

// Kind and standardized path: one candidate per key. A candidate selected by default is not
// replaced by an unselected one; otherwise the later one stays.
void mergeCandidate(std::vector<ApplicationUninstallCandidate>& merged, const ApplicationUninstallCandidate& candidate);

// The application first, then by kind name, then by path.
bool candidatePrecedes(const ApplicationUninstallCandidate& a, const ApplicationUninstallCandidate& b);

// What a leftover holds of the user's own (`desktop::UserFileTally`) said on its item, which is
// then never selected by default; so too one not looked through whole. Not for the application
// itself, nor for a cache, which holds nothing the program cannot make again.
void describeUserFiles(protocol::ApplicationUninstallPlanItem& item, const desktop::UserFileTally& userFiles);

}  // namespace velmar::helper
