#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/CloneProfile.h"

namespace velmar::app {

// The offer to bring a ready clone up to its source application's newer version.
struct CloneContentUpgrade {
    Uuid cloneID{};
    std::string currentVersion{};  // the clone's, as stored
    std::string targetVersion{};   // the source application's, as stored

    bool operator==(const CloneContentUpgrade&) const = default;

    // An offer only when the trimmed application version orders after the trimmed clone
    // version (digit runs by value, letters without regard to case).
    static std::optional<CloneContentUpgrade> make(const CloneProfile& clone,
                                                   const std::optional<ApplicationDescriptor>& source);
};

// The registration the clone was made from: its id and, when the clone recorded it, its
// bundle identifier in any letter case.
std::optional<ApplicationDescriptor> matchedCloneSource(const std::vector<ApplicationDescriptor>& applications,
                                                        const CloneProfile& clone);

// Negative, zero or positive as `a` orders before, with or after `b`: runs of digits compare
// by value, other characters by their ASCII lower case; no locale.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace velmar::app
