#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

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

// Where the runtime folder is looked for: $XDG_RUNTIME_DIR (none: unset), the home folder of
// the password database, and the user.
struct RuntimeFolderSources {
    std::optional<std::string> runtimeVariable;
    std::optional<std::filesystem::path> home;
    uid_t user = 0;
};

// A folder of the user's alone for the application's sockets: the runtime folder of the
// variable where it is a folder (not a link) that the user owns and nobody else may enter;
// else "Library/Caches/Velmar" in the home, made 0700 where missing, every folder from the
// home to it the user's. Never a shared place such as the temporary folder, where another
// user could be first. None when there is no such folder.
std::optional<std::filesystem::path> userRuntimeFolder(const RuntimeFolderSources& sources);
// The same for the user running the application.
std::optional<std::filesystem::path> userRuntimeFolder();

}  // namespace velmar::app
