#pragma once

#include <filesystem>
#include <string_view>

namespace velmar::desktop {

// Whether the desktops of an XDG_CURRENT_DESKTOP value show a bundle: a bundle made from a
// desktop entry as its entry's OnlyShowIn and NotShowIn say (the bundle keeps the entry);
// every other bundle, and one whose entry cannot be read, is shown.
bool isBundleShownInDesktops(const std::filesystem::path& bundle, std::string_view currentDesktops);

}  // namespace velmar::desktop
