#pragma once

#include <QImage>
#include <filesystem>
#include <optional>

namespace velmar::app {

// The icon an application bundle shows: the icon file its Info.plist names
// ("CFBundleIconFile" in Contents/Resources, ".icns" added when the name has no extension,
// else "CFBundleIconName" the same way); PNG and SVG files are read as well.
// None when the bundle names no icon file or the file cannot be read as a picture.
std::optional<QImage> bundleIconImage(const std::filesystem::path& bundle);

// The icon of a file as the desktop shows it: a bundle's own icon; the generic application
// icon for a bundle that names none; an empty picture (no width, no height) for a bundle
// whose named icon file is broken, so that a damaged bundle can be told apart.
QImage applicationIconImage(const std::filesystem::path& bundle);

// A plain rounded square standing for any application without an icon of its own.
QImage genericApplicationIcon();

}  // namespace velmar::app
