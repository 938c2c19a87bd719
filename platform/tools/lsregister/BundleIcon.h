#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/plist/PropertyList.h"
#include "platform/values/Bytes.h"

namespace velmar::tools {

// A bundle's icon as a picture a desktop entry can show: the largest PNG image of its icon
// file ("CFBundleIconFile" in its resources folder, ".icns" when the name has no extension), or
// a PNG or SVG icon file as it is. Nothing is decoded: the images are taken as they lie in the
// file. None when the bundle names no icon, or its file is missing, too large or unreadable.
struct BundleIcon {
    Bytes picture;
    std::string extension;  // "png" or "svg"
};

std::optional<BundleIcon> readBundleIcon(const std::filesystem::path& bundle, const plist::Value* info,
                                         bool hasContentsFolder);

}  // namespace velmar::tools
