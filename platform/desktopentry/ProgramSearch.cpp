/*
 * Finds the executable behind a program's name. The folders to search come either from a fixed
 * list or from a PATH value split at its colons, and the search takes them in the order given.
 * Every candidate must pass the same file test, whether it was named by path or found in a folder.
 */
#include "platform/desktopentry/ProgramSearch.h"

#include <sys/stat.h>
#include <unistd.h>

namespace velmar::desktop {

namespace {

// stat follows links, so a link to a program passes and a dangling one fails. Folders often carry
// the execute bit too, hence the regular file test.
bool isExecutableFile(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

const std::vector<std::filesystem::path>& standardProgramFolders() {
    static const std::vector<std::filesystem::path> folders{
        "/usr/local/bin", "/usr/bin", "/bin", "/usr/local/games", "/usr/games", "/snap/bin",
        "/usr/local/sbin", "/usr/sbin", "/sbin",
    };
    return folders;
}

std::vector<std::filesystem::path> searchFoldersOf(std::string_view pathVariable) {
    std::vector<std::filesystem::path> folders;
    // Each pass moves start beyond a colon or the end, so the loop ends even for an empty value;
    // "/usr/bin::bin:/bin" yields "/usr/bin" and "/bin".
    for (std::size_t start = 0; start <= pathVariable.size();) {
        auto end = pathVariable.find(':', start);
        if (end == std::string_view::npos) end = pathVariable.size();
        auto folder = pathVariable.substr(start, end - start);
        if (folder.starts_with('/')) folders.emplace_back(folder);
        start = end + 1;
    }
    return folders;
}

std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                 const std::vector<std::filesystem::path>& folders) {
    if (name.empty()) return std::nullopt;
    // A name with a slash is never looked up in the folders: "./tool" gives none.
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path program(name);
        if (!program.is_absolute() || !isExecutableFile(program)) return std::nullopt;
        return program;
    }
    for (const auto& folder : folders)
        if (auto candidate = folder / name; isExecutableFile(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace velmar::desktop
