#include "app/model/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace velmar::app {

std::optional<std::filesystem::path> userHomeFolder() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !entry.pw_dir ||
        !*entry.pw_dir)
        return std::nullopt;
    return std::filesystem::path(entry.pw_dir);
}

std::optional<std::filesystem::path> userApplicationSupportFolder() {
    auto home = userHomeFolder();
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support";
}

std::optional<std::filesystem::path> userApplicationsFolder() {
    auto home = userHomeFolder();
    if (!home) return std::nullopt;
    return *home / "Applications";
}

std::filesystem::path velmarApplicationSupportFolder() {
    if (auto folder = userApplicationSupportFolder()) return *folder / "Velmar";
    std::error_code ignored;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
    return (temporary.empty() ? std::filesystem::path("/tmp") : temporary) / "Velmar";
}

}  // namespace velmar::app
