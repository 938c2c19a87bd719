#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::desktop {

// One folder of an icon theme, as its group in "index.theme" describes it.
struct IconThemeDirectory {
    enum class Type { fixed, scalable, threshold };

    std::string path;  // "48x48/apps", relative to the theme's folder
    int size = 0;
    int scale = 1;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
    Type type = Type::threshold;

    // The Icon Theme Specification's DirectoryMatchesSize and DirectorySizeDistance.
    bool matchesSize(int wantedSize, int wantedScale) const;
    int sizeDistance(int wantedSize, int wantedScale) const;
};

// An icon theme's "index.theme": the themes it inherits from and its folders, in the order
// the file lists them. Folders whose group is missing or gives no usable size are left out;
// a value out of bounds is too; lines that are not groups, keys or comments are skipped.
struct IconThemeIndex {
    std::vector<std::string> inherits;  // theme names, no "/" in any
    std::vector<IconThemeDirectory> directories;

    static Expected<IconThemeIndex> parse(std::string_view text);
};

// Bounds on what an index may ask of a lookup.
inline constexpr std::size_t maximumThemeDirectories = 4096;
inline constexpr std::size_t maximumInheritedThemes = 32;
inline constexpr int largestIconSize = 4096;
inline constexpr int largestIconScale = 16;

}  // namespace velmar::desktop
