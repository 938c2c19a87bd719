// Feeds an icon theme's "index.theme", as the sync reads it as root, to its reader, and asks
// every folder it gives for a size. What it gives stays within the index's bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/desktopentry/IconThemeIndex.h"

using namespace velmar::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto index = IconThemeIndex::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!index) return 0;
    if (index->directories.size() > maximumThemeDirectories || index->inherits.size() > maximumInheritedThemes)
        std::abort();
    for (const auto& name : index->inherits)
        if (name.empty() || name.find('/') != std::string::npos || name == "..") std::abort();
    for (const auto& directory : index->directories) {
        if (directory.path.empty() || directory.path.front() == '/' || directory.size < 1 ||
            directory.size > largestIconSize || directory.scale < 1 || directory.scale > largestIconScale)
            std::abort();
        for (int wanted : {1, 48, 256, largestIconSize})
            if (directory.sizeDistance(wanted, 1) < 0 || (directory.matchesSize(wanted, 1) && directory.sizeDistance(wanted, 1) != 0 &&
                                                          directory.type != IconThemeDirectory::Type::fixed))
                std::abort();
    }
    return 0;
}
