#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/ApplicationUninstallSelection.h"

// The orders in which lists of applications are shown. Texts compare as a file manager
// sorts names: ignoring case, runs of digits by their value, in the current locale; sorts
// are stable.
namespace velmar::app {

// Negative, zero or positive as `a` sorts before, with or after `b`.
class LocalizedStandardComparison {
public:
    LocalizedStandardComparison();
    ~LocalizedStandardComparison();
    LocalizedStandardComparison(const LocalizedStandardComparison&) = delete;
    LocalizedStandardComparison& operator=(const LocalizedStandardComparison&) = delete;

    int compare(const std::string& a, const std::string& b) const;

private:
    struct Collation;
    std::unique_ptr<Collation> collation_;
};

// Name, then bundle identifier, then path: the order of every catalog scan.
void sortInCatalogOrder(std::vector<InstalledApplicationCandidate>& candidates);
// Name, then path: candidates whose names were replaced by names in the interface language.
void sortInCandidateDisplayOrder(std::vector<InstalledApplicationCandidate>& candidates);
// Name only: lists of clone sources.
void sortInApplicationDescriptorOrder(std::vector<ApplicationDescriptor>& applications);

}  // namespace velmar::app
