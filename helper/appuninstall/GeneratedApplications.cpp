// Bundles made from the system's desktop entries. Their programs belong to the package system
// that installed them: the application has the user remove the package, and the daemon only
// looks whether the program is gone before it removes the bundle and the selected leftovers.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/shared/FileUtilities.h"
#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

namespace {

// The size limit for reading one package list. A list that cannot be read counts as a sign that
// the program may still be there.
constexpr std::uint64_t largestPackageList = 64ull * 1024 * 1024;
constexpr char debianLists[] = "/var/lib/dpkg/info";

// Compares whole lines, so "/usr/bin/vi" is not found in a list that has only "/usr/bin/vim". The
// last line needs no newline, and an empty text lists nothing.
bool listsLine(std::string_view text, std::string_view line) {
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(start, end - start) == line) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool isPlainEntryName(std::string_view name) {
    return fs::isSingleComponent(name) && name.find('\n') == std::string_view::npos;
}

std::optional<GeneratedApplication> ApplicationUninstallEngine::generatedApplication(const fsys::path& bundle) const {
    const auto folder = resolvedStandardPath(configuration_.systemApplicationsFolder);
    if (standardizedPath(bundle.parent_path()) != folder) return std::nullopt;
    auto applications = desktop::GeneratedApplicationSet::readFolder(folder);
    // The record points into the set, so it is copied and its names are read before the set is
    // moved into the result at the end.
    const auto* record = applications.find(resolvedStandardPath(bundle));
    if (!record || record->info.entryPath.empty() || !record->info.entryPath.is_absolute()) return std::nullopt;
    GeneratedApplication application{{record->info.entryPath.string(), {}, {}}, *record,
                                     applications.leftoverNames(record->bundle), {}};
    if (record->info.package) {
        application.origin.packageSystem = record->info.package->system;
        application.origin.packageName = record->info.package->name;
    }
    application.applications = std::move(applications);
    return application;
}

// Answers true only when the absence is established; any unexpected error gives false, so doubt
// counts as still installed.
bool ApplicationUninstallEngine::isGeneratedProgramGone(const GeneratedApplicationOrigin& origin) const {
    const auto& paths = configuration_.systemPaths;
    struct stat status {};
    // The entry itself is looked at, so a dangling link still counts as present, and only ENOENT
    // counts as missing.
    if (::lstat(paths.resolve(origin.entryPath).c_str(), &status) == 0 || errno != ENOENT) return false;
    if (origin.packageSystem != "dpkg") return true;
    // The package's file list, under any architecture it was installed for.
    const auto lists = paths.resolve(debianLists);
    fs::UniqueFd folder(::open(lists.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Without a list folder no package can list the entry; any other failure to open it proves
    // nothing.
    if (!folder) return errno == ENOENT;
    auto names = fs::sortedEntryNames(folder.get());
    if (!names) return false;
    for (const auto& name : *names) {
        if (!name.ends_with(".list")) continue;
        auto package = std::string_view(name).substr(0, name.size() - 5);
        // Both "vim.list" and "vim:amd64.list" give "vim". The loop goes on after a match, since
        // each architecture has its own list.
        if (auto colon = package.find(':'); colon != std::string_view::npos) package = package.substr(0, colon);
        if (package != origin.packageName) continue;
        auto bytes = fs::readFileBeneath(folder.get(), name, largestPackageList);
        if (!bytes) return false;
        // A package that still lists the entry counts as installed, even though the entry's file
        // is missing.
        if (listsLine(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), origin.entryPath))
            return false;
    }
    return true;
}

}  // namespace velmar::helper
