#pragma once

#include <string>
#include <string_view>

namespace velmar::helper {

// The bundle identifier of the application a desktop entry starts: the identifier the system
// knows the program by where its desktop file id is in the table of known programs (browsers,
// messengers and the other common applications, as Debian, Flatpak and snap name their
// entries); else the id itself, without ".desktop", when it is reverse-DNS; else "desktop."
// followed by it. Characters a bundle identifier cannot hold become "-".
std::string bundleIdentifierForDesktopFile(std::string_view desktopFileId);

}  // namespace velmar::helper
