#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/ConfinedDecoder.h"
#include "platform/system/SystemPaths.h"

namespace velmar::helper {

// An icon found for an entry, as the bundle keeps it: PNG data of our own encoding.
struct FoundIcon {
    std::string bytes;
    std::string extension;  // "png"
};

// The theme taken as the current one: root cannot know a user's, so Debian's default.
inline constexpr char defaultIconTheme[] = "Adwaita";
// The size an icon is looked up for, and the square a scalable one is rendered into.
inline constexpr int wantedIconSize = 256;

// How the pictures of icon files are made: never in the daemon itself. Files the decoder
// refuses, or that make it overrun its limits, are logged.
struct IconDecoding {
    image::ConfinedDecoder decoder;
    std::function<void(std::string_view)> log;
};

// The picture of an entry's "Icon", by the Icon Theme Specification's lookup: an absolute
// path as it is; a name in the theme, then in the themes it inherits, then in hicolor, each in
// the "icons" folder of every data folder (every context, the folders matching the wanted size
// first, then the nearest size), then in the data folders' "pixmaps". PNG and SVG files are
// taken; a file counts only when it is root's, every user could read it along its whole path
// and the confined decoder makes a picture of it that shows something (an SVG is rendered);
// the next candidate is tried otherwise. None when nothing is found.
std::optional<FoundIcon> findEntryIcon(std::string_view icon, const SystemPaths& paths,
                                       const std::vector<std::filesystem::path>& dataFolders,
                                       const IconDecoding& decoding, std::string_view theme = defaultIconTheme);

}  // namespace velmar::helper
