#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::desktop {

// Where a desktop's programs are looked for when a service starts them without a login's
// PATH: the folders Debian's login gives, and the snap launchers.
const std::vector<std::filesystem::path>& standardProgramFolders();

// The folders of a PATH value (empty and relative ones left out).
std::vector<std::filesystem::path> searchFoldersOf(std::string_view pathVariable);

// The program a word of "Exec" or "TryExec" names: itself when it holds a "/", else the first
// executable regular file of that name in the folders. None when nothing runs by that name.
std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                 const std::vector<std::filesystem::path>& folders);

}  // namespace velmar::desktop
