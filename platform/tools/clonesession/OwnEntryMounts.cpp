#include "platform/tools/clonesession/OwnEntryMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"

namespace velmar::tools {

namespace {

// The mount calls of the kernel's newer interface, by number: the C library's headers for them
// clash with the kernel's.
constexpr unsigned openTreeClone = 1;        // OPEN_TREE_CLONE
constexpr unsigned atEmptyPath = 0x1000;     // AT_EMPTY_PATH
constexpr unsigned moveFromEmptyPath = 0x04;  // MOVE_MOUNT_F_EMPTY_PATH
constexpr unsigned moveToEmptyPath = 0x40;    // MOVE_MOUNT_T_EMPTY_PATH
constexpr std::uint64_t noSetUserId = 0x02;   // MOUNT_ATTR_NOSUID
constexpr std::uint64_t noDevices = 0x04;     // MOUNT_ATTR_NODEV

struct MountAttributes {
    std::uint64_t set = 0;
    std::uint64_t clear = 0;
    std::uint64_t propagation = 0;
    std::uint64_t userNamespace = 0;
};

constexpr std::array<std::string_view, 3> dataFolderNames{".config", ".local", ".cache"};

struct Checked {
    fs::UniqueFd fd;
    bool folder = false;
};

// An entry beneath an open folder, opened as a place (O_PATH) without following any link, that
// belongs to `user` and is a folder or a regular file.
Expected<Checked> openOwnedEntry(int folderFd, const std::string& name, uid_t user, std::string_view side) {
    auto opened = fs::openBeneath(folderFd, name, O_PATH);
    auto status = opened ? fs::statFd(opened->get()) : Expected<fs::FileStatus>(unexpected(opened.error()));
    if ((!opened && opened.error().systemCode == ELOOP) || (status && status->isSymbolicLink()))
        return failure(name + " in " + std::string(side) + " is a link: a clone keeps its own " + name +
                       " only in place of a file or folder", ELOOP);
    if (!opened) return failure(name + " in " + std::string(side) + ": " + opened.error().message, opened.error().systemCode);
    if (!status) return unexpected(status.error());
    if (status->uid != user) return failure(name + " in " + std::string(side) + " is not the user's", EPERM);
    if (!status->isDirectory() && !status->isRegular())
        return failure(name + " in " + std::string(side) + " is neither a file nor a folder", EINVAL);
    return Checked{std::move(*opened), status->isDirectory()};
}

Status bindOne(const Checked& source, const Checked& target, const std::string& name) {
    fs::UniqueFd tree(static_cast<int>(
        ::syscall(SYS_open_tree, source.fd.get(), "", openTreeClone | atEmptyPath | O_CLOEXEC)));
    if (!tree) return unexpected(fs::systemError("open_tree " + name, errno));
    MountAttributes attributes{noSetUserId | noDevices, 0, 0, 0};
    if (::syscall(SYS_mount_setattr, tree.get(), "", atEmptyPath, &attributes, sizeof attributes) != 0)
        return unexpected(fs::systemError("mount_setattr " + name, errno));
    if (::syscall(SYS_move_mount, tree.get(), "", target.fd.get(), "", moveFromEmptyPath | moveToEmptyPath) != 0)
        return unexpected(fs::systemError("move_mount " + name, errno));
    return {};
}

Status writeWhole(const char* file, const std::string& text) {
    fs::UniqueFd fd(::open(file, O_WRONLY | O_CLOEXEC));
    if (!fd) return unexpected(fs::systemError(file, errno));
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return unexpected(fs::systemError(file, errno));
    return {};
}

}  // namespace

bool isOwnEntryName(std::string_view name) {
    if (!fs::isSingleComponent(name) || !name.starts_with('.') || name.size() > 255) return false;
    for (auto folder : dataFolderNames)
        if (name == folder) return false;
    return true;
}

Status bindOwnEntries(int homeFd, int storeFd, uid_t user, const std::vector<std::string>& names) {
    std::vector<std::pair<Checked, Checked>> binds;
    for (const auto& name : names) {
        if (!isOwnEntryName(name)) return failure(name + ": not a name of the home a clone may keep", EINVAL);
        auto source = openOwnedEntry(storeFd, name, user, "the clone's own home");
        if (!source) return unexpected(source.error());
        auto target = openOwnedEntry(homeFd, name, user, "the home");
        if (!target) return unexpected(target.error());
        if (source->folder != target->folder)
            return failure("~/" + name + " is a " + (target->folder ? "folder" : "file") + " and the clone's own a " +
                           (source->folder ? "folder" : "file"), EINVAL);
        binds.emplace_back(std::move(*source), std::move(*target));
    }
    for (std::size_t i = 0; i < binds.size(); ++i)
        if (auto bound = bindOne(binds[i].first, binds[i].second, names[i]); !bound) return bound;
    return {};
}

Status enterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return unexpected(fs::systemError("unshare", errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return unexpected(fs::systemError("mount", errno));
    return {};
}

Status enterUserMountNamespace() {
    const auto user = std::to_string(::getuid());
    const auto group = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return unexpected(fs::systemError("unshare", errno));
    if (auto written = writeWhole("/proc/self/uid_map", user + " " + user + " 1\n"); !written) return written;
    if (auto written = writeWhole("/proc/self/setgroups", "deny\n"); !written) return written;
    if (auto written = writeWhole("/proc/self/gid_map", group + " " + group + " 1\n"); !written) return written;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return unexpected(fs::systemError("mount", errno));
    return {};
}

}  // namespace velmar::tools
