#include "platform/tools/clonesession/CloneRuntime.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/fs/FileOps.h"
#include "platform/tools/clonesession/FolderView.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> desktopPrefixes{"wayland-", "pipewire-", "xauth_", "kwallet"};
constexpr std::array<std::string_view, 11> desktopNames{
    "pulse", "at-spi", "doc", "keyring", "gcr", "gnupg", "openssh_agent", "systemd", "speech-dispatcher",
    "ICEauthority", "p11-kit",
};

// A folder of this user's alone: made (0700) where missing; an existing one must be a folder,
// not a link, of this user, that no one else may enter. In a folder others can write, only
// its owner can rename it once it is there.
Status makeOwnFolder(const fsys::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(fs::systemError(folder.string(), errno));
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return unexpected(fs::systemError(folder.string(), errno));
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return failure(folder.string() + ": not a folder of this user's alone");
    return {};
}

bool isUsersFolder(const fsys::path& folder) {
    struct stat status {};
    return folder.is_absolute() && ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid();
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
                                             const fsys::path& temporaryRoot) {
    const std::string name = "velmar-" + std::to_string(::geteuid()) + "-" + clone;
    CloneRuntime folders;
    std::optional<fsys::path> temporary = temporaryRoot / name;
    if (!makeOwnFolder(*temporary)) temporary.reset();
    const bool ownRuntime = userRuntime && isUsersFolder(*userRuntime);
    if (ownRuntime) {
        if (auto made = makeOwnFolder(*userRuntime / clonesRuntimeFolder); !made) return unexpected(made.error());
        folders.runtime = *userRuntime / clonesRuntimeFolder / clone;
    } else if (temporary) {
        folders.runtime = temporaryRoot / (name + "-run");
    } else {
        return failure("the clone has no folder for its runtime files: " + (temporaryRoot / name).string() +
                       " is taken and there is no runtime folder");
    }
    if (auto made = makeOwnFolder(folders.runtime); !made) return unexpected(made.error());
    if (!temporary) {
        temporary = folders.runtime / "tmp";
        if (auto made = makeOwnFolder(*temporary); !made) return unexpected(made.error());
    }
    folders.temporary = *temporary;
    if (ownRuntime)
        FolderView{folders.runtime, *userRuntime}.refresh(
            [](const std::string& entry) { return !isDesktopRuntimeEntry(entry); });
    return folders;
}

namespace {

// `link` pointing at `target`, whatever was at its name before.
Status pointLink(const fsys::path& link, const fsys::path& target) {
    std::error_code error;
    if (fsys::read_symlink(link, error) == target) return {};
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) return unexpected(fs::systemError(link.string(), errno));
    if (::symlink(target.c_str(), link.c_str()) != 0) return unexpected(fs::systemError(link.string(), errno));
    return {};
}

}  // namespace

Status CloneRuntime::linkHome(const fsys::path& home) const { return pointLink(homeLink(), home); }

Status CloneRuntime::linkOpener(const fsys::path& opener) const {
    if (auto made = makeOwnFolder(openerFolder()); !made) return made;
    return pointLink(openerFolder() / "xdg-open", opener);
}

bool CloneRuntime::keeperRuns() const {
    int fd = ::open(keeperLock().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace velmar::tools
