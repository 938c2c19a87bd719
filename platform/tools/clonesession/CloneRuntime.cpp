#include "platform/tools/clonesession/CloneRuntime.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/fs/FileOps.h"
#include "platform/tools/clonesession/FolderView.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

constexpr char systemTemporaryFolder[] = "/tmp";
constexpr std::array<std::string_view, 4> desktopPrefixes{"wayland-", "pipewire-", "xauth_", "kwallet"};
constexpr std::array<std::string_view, 11> desktopNames{
    "pulse", "at-spi", "doc", "keyring", "gcr", "gnupg", "openssh_agent", "systemd", "speech-dispatcher",
    "ICEauthority", "p11-kit",
};

// Whether a folder is this user's alone: a folder, not a link, of this user, that no one else
// may enter. In a folder others can write, only its owner can rename it once it is there.
bool isOwnFolder(const fsys::path& folder) {
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

// A folder of this user's alone, made (0700) where missing.
Status makeOwnFolder(const fsys::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(fs::systemError(folder.string(), errno));
    if (!isOwnFolder(folder)) return failure(folder.string() + ": not a folder of this user's alone");
    return {};
}

bool isUsersFolder(const fsys::path& folder) {
    struct stat status {};
    return folder.is_absolute() && ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid();
}

// Whether only this user (and root) can rename away what lies in `folder`, and the folder
// itself: it and every folder above it is a folder (no link) of root's or this user's, and each
// that others may write is sticky (there only an entry's owner may rename it). Elsewhere a
// folder of the clone's could be swapped for another one under its path while its programs use it.
bool keepsEntriesInPlace(const fsys::path& folder) {
    if (!folder.is_absolute()) return false;
    auto keeps = [](const fsys::path& step) {
        struct stat status {};
        return ::lstat(step.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
               (status.st_uid == 0 || status.st_uid == ::geteuid()) &&
               ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0);
    };
    fsys::path walked = folder.root_path();
    if (!keeps(walked)) return false;
    for (const auto& step : folder.relative_path()) {
        if (step.empty()) continue;
        walked /= step;
        if (!keeps(walked)) return false;
    }
    return true;
}

// Where the clone's temporary folder is made: `temporaryRoot` where it keeps its entries in
// place, else the system's temporary folder (sticky), else nowhere.
std::optional<fsys::path> placeForTemporary(const fsys::path& temporaryRoot) {
    if (keepsEntriesInPlace(temporaryRoot)) return temporaryRoot;
    if (keepsEntriesInPlace(systemTemporaryFolder)) return fsys::path(systemTemporaryFolder);
    return std::nullopt;
}

std::string nameOf(const std::string& clone) { return "velmar-" + std::to_string(::geteuid()) + "-" + clone; }

// The folder of a fresh name an earlier start kept for the clone, while it is still the user's
// alone and lies where this start would make one.
std::optional<fsys::path> recordedFolder(const fsys::path& recordFile, const fsys::path& temporaryRoot,
                                         const std::string& name) {
    auto contents = fs::readFile(recordFile);
    if (!contents) return std::nullopt;
    fsys::path folder(std::string(contents->begin(), contents->end()));
    if (folder.parent_path() != temporaryRoot || !folder.filename().string().starts_with(name + "-") ||
        !isOwnFolder(folder))
        return std::nullopt;
    return folder;
}

// Where the user has no runtime folder: the temporary folder of the clone's name, else one of a
// fresh name (kept for later starts).
Expected<fsys::path> folderWithoutRuntime(const std::string& clone, const fsys::path& temporaryRoot,
                                          const fsys::path& recordFile) {
    const auto name = nameOf(clone);
    if (makeOwnFolder(temporaryRoot / name)) return temporaryRoot / name;
    if (auto recorded = recordedFolder(recordFile, temporaryRoot, name)) return *recorded;
    std::string pattern = (temporaryRoot / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return unexpected(fs::systemError(pattern, errno));
    const fsys::path fresh(pattern);
    if (auto kept = fs::writeFileAtomically(recordFile, Bytes(pattern.begin(), pattern.end()), 0600,
                                            fs::WriteDurability::unflushed);
        !kept)
        return unexpected(kept.error());
    return fresh;
}

// `link` pointing at `target`, whatever was at its name before.
Status pointLink(const fsys::path& link, const fsys::path& target) {
    std::error_code error;
    if (fsys::read_symlink(link, error) == target) return {};
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) return unexpected(fs::systemError(link.string(), errno));
    if (::symlink(target.c_str(), link.c_str()) != 0) return unexpected(fs::systemError(link.string(), errno));
    return {};
}

}  // namespace

bool isDesktopRuntimeEntry(std::string_view name) {
    for (auto prefix : desktopPrefixes)
        if (name.starts_with(prefix)) return true;
    for (auto desktop : desktopNames)
        if (name == desktop) return true;
    return false;
}

Expected<CloneRuntime> CloneRuntime::prepare(const std::string& clone, const std::optional<fsys::path>& userRuntime,
                                             const fsys::path& temporaryRoot, const fsys::path& recordFile) {
    CloneRuntime folders;
    if (userRuntime && isUsersFolder(*userRuntime) && keepsEntriesInPlace(*userRuntime)) {
        if (auto made = makeOwnFolder(*userRuntime / clonesRuntimeFolder); !made) return unexpected(made.error());
        folders.runtime = *userRuntime / clonesRuntimeFolder / clone;
        if (auto made = makeOwnFolder(folders.runtime); !made) return unexpected(made.error());
        folders.temporary = temporaryRoot / nameOf(clone);
        if (!keepsEntriesInPlace(temporaryRoot) || !makeOwnFolder(folders.temporary)) {
            folders.temporary = folders.runtime / "tmp";
            if (auto made = makeOwnFolder(folders.temporary); !made) return unexpected(made.error());
        }
        FolderView{folders.runtime, *userRuntime}.refresh(
            [](const std::string& entry) { return !isDesktopRuntimeEntry(entry); });
        return folders;
    }
    const auto temporaryPlace = placeForTemporary(temporaryRoot);
    if (!temporaryPlace)
        return failure(temporaryRoot.string() + ": no temporary folder where others cannot move the clone's away");
    auto base = folderWithoutRuntime(clone, *temporaryPlace, recordFile);
    if (!base) return unexpected(base.error());
    folders.temporary = *base;
    folders.runtime = *base / "run";
    if (auto made = makeOwnFolder(folders.runtime); !made) return unexpected(made.error());
    return folders;
}

std::vector<fsys::path> CloneRuntime::foldersOf(const std::string& clone, const std::optional<fsys::path>& userRuntime,
                                                const fsys::path& temporaryRoot, const fsys::path& recordFile) {
    std::vector<fsys::path> folders;
    if (userRuntime && isOwnFolder(*userRuntime / clonesRuntimeFolder / clone))
        folders.push_back(*userRuntime / clonesRuntimeFolder / clone);
    std::vector<fsys::path> temporaryRoots{temporaryRoot};
    if (auto place = placeForTemporary(temporaryRoot); place && *place != temporaryRoot) temporaryRoots.push_back(*place);
    for (const auto& root : temporaryRoots) {
        if (isOwnFolder(root / nameOf(clone))) folders.push_back(root / nameOf(clone));
        if (auto recorded = recordedFolder(recordFile, root, nameOf(clone))) folders.push_back(*recorded);
    }
    return folders;
}

Status CloneRuntime::linkData(const fsys::path& userData) const { return pointLink(dataLink(), userData); }

Status CloneRuntime::linkOpener(const fsys::path& opener) const {
    if (auto made = makeOwnFolder(openerFolder()); !made) return made;
    return pointLink(openerFolder() / "xdg-open", opener);
}

bool CloneRuntime::keeperRuns() const {
    // O_NONBLOCK: a FIFO in the lock's place must not stall whoever asks.
    int fd = ::open(keeperLock().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool CloneRuntime::runsOnlyDetachedJobs() const {
    struct stat status {};
    return ::lstat(detachedJobsRecord().c_str(), &status) == 0 && S_ISREG(status.st_mode) && keeperRuns();
}

void removeCloneRuntime(const std::vector<fsys::path>& folders) {
    for (const auto& folder : folders) {
        if (!isOwnFolder(folder)) continue;
        // remove_all removes links, never what they name.
        std::error_code ignored;
        fsys::remove_all(folder, ignored);
    }
}

}  // namespace velmar::tools
