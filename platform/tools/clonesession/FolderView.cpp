/*
 * Fills one folder with symbolic links to the entries of another, and can hand real entries back
 * the other way. `refresh` first drops links that are stale or that the clone now keeps for
 * itself, then links in what is missing, so a second run with nothing changed alters nothing. No
 * list of links is stored: one counts as the view's when its target is exactly the source path
 * plus its own name.
 */
#include "platform/tools/clonesession/FolderView.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fs/FileOps.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

constexpr mode_t privateFolder = 0700;

// The names a folder holds, without "." and ".."; none when it cannot be read.
std::vector<std::string> namesIn(const fsys::path& folder) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return names;
    while (const dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(listing);
    return names;
}

// Errors other than ENOENT count as there, so an entry that cannot be looked at is neither
// unlinked as stale nor linked over.
bool isThere(const fsys::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

}  // namespace

Status makePrivateFolder(const fsys::path& folder) {
    if (::mkdir(folder.c_str(), privateFolder) == 0 || errno == EEXIST) return {};
    return unexpected(fs::systemError(folder.string(), errno));
}

void linkIfMissing(const fsys::path& link, const fsys::path& target) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) return;
    if (isThere(link)) return;
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        // Not linked, the entry is only missing from the clone's sight.
    }
}

void FolderView::refresh(const std::function<bool(const std::string&)>& keepsOwn) const {
    for (const auto& name : namesIn(view)) {
        const auto entry = view / name;
        std::error_code error;
        const auto target = fsys::read_symlink(entry, error);
        // `read_symlink` fails on whatever is not a link, so real entries are passed over here, as
        // is a link that leads elsewhere.
        if (error || target != source / name) continue;
        if (keepsOwn(name) || !isThere(target)) ::unlink(entry.c_str());
    }
    for (const auto& name : namesIn(source))
        if (!keepsOwn(name)) linkIfMissing(view / name, source / name);
}

void FolderView::returnVisibleEntries() const {
    for (const auto& name : namesIn(view)) {
        if (name.starts_with('.')) continue;
        const auto entry = view / name;
        struct stat status {};
        if (::lstat(entry.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
        const auto destination = source / name;
        // Check and move are one step: a name taken in the source at the last moment makes the
        // rename fail instead of being replaced.
        if (::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) continue;
        if (::symlink(destination.c_str(), entry.c_str()) != 0) {
            // The next start links it in.
        }
    }
}

}  // namespace velmar::tools
