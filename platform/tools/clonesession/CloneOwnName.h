#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmar::tools {

// Whether an entry of the home named `name` is a clone's own, given the names its program keeps
// there (`ownNames`): one of them exactly as spelled (case counts), or a name a save, a backup or
// a lock makes of one. The rule is the pointing library's (platform/tools/ownentries/OwnNameRule.h),
// so that what a clone's programs reach and what its old home gives back agree.
bool isCloneOwnName(std::string_view name, const std::vector<std::string>& ownNames);

}  // namespace velmar::tools
