#include "platform/tools/clonesession/OwnEntryMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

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
    std::string name;
};

// Where a link of the home leads, for the words of a refusal.
std::string linkTarget(int folderFd, const std::string& name) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return "somewhere else";
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// A folder beneath an open folder, opened as a place (O_PATH) without following any link, that
// belongs to `user`.
Expected<Checked> openOwnedFolder(int folderFd, const std::string& name, uid_t user, std::string_view side) {
    auto opened = fs::openBeneath(folderFd, name, O_PATH);
    auto status = opened ? fs::statFd(opened->get()) : Expected<fs::FileStatus>(unexpected(opened.error()));
    if ((!opened && opened.error().systemCode == ELOOP) || (status && status->isSymbolicLink()))
        return failure(name + " in " + std::string(side) + " is a link to " + linkTarget(folderFd, name) +
                           ": a clone binds its own " + name + " only over a folder there, never through a link",
                       ELOOP);
    if (!opened) return failure(name + " in " + std::string(side) + ": " + opened.error().message, opened.error().systemCode);
    if (!status) return unexpected(status.error());
    if (status->uid != user) return failure(name + " in " + std::string(side) + " is not the user's", EPERM);
    if (!status->isDirectory()) return failure(name + " in " + std::string(side) + " is not a folder", ENOTDIR);
    return Checked{std::move(*opened), name};
}

std::optional<struct statx> mountFacts(int folderFd, const char* name, int flags) {
    struct statx facts {};
    if (::statx(folderFd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID | STATX_INO, &facts) != 0 ||
        !(facts.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return facts;
}

bool isMountRoot(const struct statx& facts) {
    return (facts.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (facts.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// A bind made, detached again where what follows fails.
class Bind {
public:
    explicit Bind(fs::UniqueFd tree) : tree_(std::move(tree)) {}
    Bind(Bind&&) = default;
    Bind& operator=(Bind&&) = default;
    ~Bind() {
        if (tree_ && !kept_) ::umount2(fs::descriptorPath(tree_.get()).c_str(), MNT_DETACH);
    }
    int fd() const { return tree_.get(); }
    void keep() { kept_ = true; }

private:
    fs::UniqueFd tree_;
    bool kept_ = false;
};

Expected<Bind> bindOne(int homeFd, const Checked& source, const Checked& target) {
    const auto& name = target.name;
    fs::UniqueFd tree(static_cast<int>(
        ::syscall(SYS_open_tree, source.fd.get(), "", openTreeClone | atEmptyPath | O_CLOEXEC)));
    if (!tree) return unexpected(fs::systemError("open_tree " + name, errno));
    MountAttributes attributes{noSetUserId | noDevices, 0, 0, 0};
    if (::syscall(SYS_mount_setattr, tree.get(), "", atEmptyPath, &attributes, sizeof attributes) != 0)
        return unexpected(fs::systemError("mount_setattr " + name, errno));
    if (::syscall(SYS_move_mount, tree.get(), "", target.fd.get(), "", moveFromEmptyPath | moveToEmptyPath) != 0)
        return unexpected(fs::systemError("move_mount " + name, errno));
    Bind bind(std::move(tree));
    // The bind went onto the folder checked, wherever it is now: it must be the one at the name.
    const auto made = mountFacts(bind.fd(), "", AT_EMPTY_PATH);
    const auto atName = mountFacts(homeFd, name.c_str(), 0);
    if (!made || !atName || made->stx_mnt_id != atName->stx_mnt_id)
        return failure("~/" + name + " was moved while the clone's own was bound over it", EBUSY);
    return bind;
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
    std::vector<std::pair<Checked, Checked>> checked;
    for (const auto& name : names) {
        if (!isOwnEntryName(name)) return failure(name + ": not a name of the home a clone may keep", EINVAL);
        auto source = openOwnedFolder(storeFd, name, user, "the clone's own home");
        if (!source) return unexpected(source.error());
        auto target = openOwnedFolder(homeFd, name, user, "the home");
        if (!target) return unexpected(target.error());
        const auto facts = mountFacts(target->fd.get(), "", AT_EMPTY_PATH);
        if (!facts) return unexpected(fs::systemError("~/" + name, errno ? errno : EINVAL));
        if (isMountRoot(*facts)) return failure("~/" + name + " is bound over already", EBUSY);
        checked.emplace_back(std::move(*source), std::move(*target));
    }
    std::vector<Bind> binds;
    for (const auto& [source, target] : checked) {
        auto bound = bindOne(homeFd, source, target);
        if (!bound) return unexpected(bound.error());
        binds.push_back(std::move(*bound));
    }
    for (auto& bind : binds) bind.keep();
    return {};
}

Status SessionBinds::bind(int storeFd, const std::vector<std::string>& names) {
    if (++requests_ > largestRequestCount) return failure("the clone's own home entries are bound already", EBUSY);
    if (names.size() > largestNameCount) return failure("more of the clone's own home entries than a start binds", E2BIG);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (std::ranges::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
            names.begin() + static_cast<std::ptrdiff_t>(i))
            return failure("~/" + names[i] + " is named twice", EINVAL);
    return bindOwnEntries(homeFd_, storeFd, user_, names);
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
