#pragma once

#include <filesystem>
#include <optional>

namespace velmar::app {

// "Library/Application Support" in the home folder the password database gives the user
// running the application, or none when it gives none. Paths in a user's home keep their
// macOS form: the daemon looks for the same folders.
std::optional<std::filesystem::path> userApplicationSupportFolder();
// "Applications" in that home folder, where the user installs applications for themself.
std::optional<std::filesystem::path> userApplicationsFolder();
// The home folder itself.
std::optional<std::filesystem::path> userHomeFolder();

// The application's own folder in it, or in the temporary folder when the user has no home.
std::filesystem::path velmarApplicationSupportFolder();

}  // namespace velmar::app
