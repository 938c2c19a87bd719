/*
 * Builds the map as plain lines, home and store first, so a line feed inside a value would shift
 * what follows and is refused.
 */
#include "platform/tools/clonesession/OwnEntriesPointing.h"

#include <algorithm>

namespace velmar::tools {

namespace fsys = std::filesystem;

Expected<std::string> ownEntriesMapText(const fsys::path& userHome, const fsys::path& store,
                                        const std::vector<std::string>& names) {
    std::string text = userHome.string() + "\n" + store.string() + "\n";
    // The two line feeds added above are expected; a third came from a path.
    if (std::ranges::count(text, '\n') != 2)
        return failure("the clone's own home entries: a folder's name holds a line feed", EINVAL);
    for (const auto& name : names) {
        if (name.find('\n') != std::string::npos) return failure("a name of the home holds a line feed", EINVAL);
        text += name + "\n";
    }
    return text;
}

}  // namespace velmar::tools
