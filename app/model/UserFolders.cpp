/*
 * Works out the user's folders from the home in the password database, not from $HOME. The
 * functions for the support and applications folders only build paths and create nothing.
 * userRuntimeFolder goes further: it checks owner and mode on disk and makes the missing folders
 * under the home.
 */
#include "app/model/UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace velmar::app {

std::optional<std::filesystem::path> userHomeFolder() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown user is reported as success with `found` left null, so both are tested. pw_dir
    // points into `buffer`, so the path must be built before this function returns.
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
    // This overload reports failure through an empty path instead of throwing, and "/tmp" then
    // takes its place.
    std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
    return (temporary.empty() ? std::filesystem::path("/tmp") : temporary) / "Velmar";
}

namespace {

// A folder, not a link, of the user's.
bool isUsersFolder(const std::filesystem::path& folder, uid_t user, struct stat& status) {
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user;
}

bool isUsersAlone(const std::filesystem::path& folder, uid_t user) {
    struct stat status {};
    // The mask 077 covers all rights of group and others: 0700 passes, 0750 does not.
    return isUsersFolder(folder, user, status) && (status.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::filesystem::path> userRuntimeFolder(const RuntimeFolderSources& sources) {
    if (sources.runtimeVariable) {
        const std::filesystem::path runtime(*sources.runtimeVariable);
        if (runtime.is_absolute() && isUsersAlone(runtime, sources.user)) return runtime;
    }
    if (!sources.home || !sources.home->is_absolute()) return std::nullopt;
    std::filesystem::path folder = *sources.home;
    struct stat status {};
    if (!isUsersFolder(folder, sources.user, status)) return std::nullopt;
    // mkdir makes one level at a time, so the order runs from the home downwards. EEXIST also
    // comes for a file or a link, hence the check after each step; the last one leaves the mode of
    // "Velmar" in `status` for the test below.
    for (const char* name : {"Library", "Caches", "Velmar"}) {
        folder /= name;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
        if (!isUsersFolder(folder, sources.user, status)) return std::nullopt;
    }
    // The user's own: a mode left open by the user is closed.
    if ((status.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> userRuntimeFolder() {
    RuntimeFolderSources sources;
    // An empty variable counts as unset.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) sources.runtimeVariable = runtime;
    sources.home = userHomeFolder();
    sources.user = ::getuid();
    return userRuntimeFolder(sources);
}

}  // namespace velmar::app
