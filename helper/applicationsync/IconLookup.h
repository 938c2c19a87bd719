#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/SystemPaths.h"

namespace velmar::helper {

// An icon file found for an entry: its bytes and the extension it is read by.
struct FoundIcon {
    std::string bytes;
    std::string extension;  // "png", "svg" or "xpm"
};

// The picture of an entry's "Icon": an absolute path as it is; a name through the hicolor
// theme of each data folder (the largest PNG of the application sizes, a scalable SVG when
// no PNG of 128 pixels or more is there), then the pixmaps folder. Only files of root's are
// read. None when nothing is found.
std::optional<FoundIcon> findEntryIcon(std::string_view icon, const SystemPaths& paths,
                                       const std::vector<std::filesystem::path>& dataFolders);

}  // namespace velmar::helper
