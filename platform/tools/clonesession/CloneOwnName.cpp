/*
 * Tests a home entry's name against a program's kept names, stopping at the first match; an empty
 * list matches nothing.
 */
#include "platform/tools/clonesession/CloneOwnName.h"

#include <algorithm>

#include "platform/tools/ownentries/OwnNameRule.h"

namespace velmar::tools {

bool isCloneOwnName(std::string_view name, const std::vector<std::string>& ownNames) {
    return std::ranges::any_of(ownNames, [&](const std::string& own) {
        // The lengths are passed because a string_view need not end in a null byte.
        return velmarIsOwnEntryForm(name.data(), name.size(), own.data(), own.size());
    });
}

}  // namespace velmar::tools
