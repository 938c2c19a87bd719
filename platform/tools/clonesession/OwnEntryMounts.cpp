/*
 * Binds folders of the clone's store over the folders of the same name in the home, holding them
 * by descriptor so that a rename cannot swap what was checked. `bindOwnEntries` checks every pair
 * before the first bind, makes the binds, then looks each name up again; until all of that
 * succeeds, the `Bind` objects detach what was made. `SessionBinds::bind` puts limits on requests
 * and names in front of it. The binds land in whichever mount namespace the process is in, which
 * the two `enter` functions set up.
 */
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
#include <functional>
#include <optional>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"
#include "platform/tools/clonesession/NewMountApi.h"

namespace velmar::tools {

namespace {

// A clone cannot keep one of these as an entry of its own: `isOwnEntryName` refuses them.
constexpr std::array<std::string_view, 3> dataFolderNames{".config", ".local", ".cache"};

// A folder that passed the checks, held open. An empty `fd` stands for a link in the home, until
// `bindOwnEntries` fills in the folder it leads to.
struct Checked {
    fs::UniqueFd fd;
    std::string name;
};

// Where a link of the home leads, for the words of a refusal.
std::string linkTarget(int folderFd, const std::string& name) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
    // A result that fills the buffer may have been cut short, so it counts as unknown rather than
    // naming a wrong target.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return "somewhere else";
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// A folder beneath an open folder, opened as a place (O_PATH) without following any link, that
// belongs to `user`. A link there is told apart (isLink), for its target to be found.
Expected<Checked> openOwnedFolder(int folderFd, const std::string& name, uid_t user, std::string_view side,
                                  bool* isLink = nullptr) {
    auto opened = fs::openBeneath(folderFd, name, O_PATH);
    auto status = opened ? fs::statFd(opened->get()) : Expected<fs::FileStatus>(unexpected(opened.error()));
    // A link can show in two ways, as ELOOP from the open or as an opened link, and both are
    // handled here. With `isLink` given it is reported with an empty descriptor; without it, as
    // for the store's side, it is refused.
    if ((!opened && opened.error().systemCode == ELOOP) || (status && status->isSymbolicLink())) {
        if (isLink) {
            *isLink = true;
            return Checked{{}, name};
        }
        return failure(name + " in " + std::string(side) + " is a link to " + linkTarget(folderFd, name) +
                           ": a clone binds its own " + name + " only over a folder there, never through a link",
                       ELOOP);
    }
    if (!opened) return failure(name + " in " + std::string(side) + ": " + opened.error().message, opened.error().systemCode);
    if (!status) return unexpected(status.error());
    if (status->uid != user) return failure(name + " in " + std::string(side) + " is not the user's", EPERM);
    if (!status->isDirectory()) return failure(name + " in " + std::string(side) + " is not a folder", ENOTDIR);
    return Checked{std::move(*opened), name};
}

// Facts about `name` below the folder, or about the descriptor itself with an empty name and
// AT_EMPTY_PATH. A kernel that does not report the mount ID gives none, since the comparison of
// binds depends on it.
std::optional<struct statx> mountFacts(int folderFd, const char* name, int flags) {
    struct statx facts {};
    if (::statx(folderFd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID | STATX_INO, &facts) != 0 ||
        !(facts.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return facts;
}

// The mask says whether the kernel reports this attribute at all; where it does not, the answer is
// false.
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
        // Runs for binds not kept. Moving a `Bind`, as a growing vector does, relies on the
        // moved-from `tree_` being empty, or the bind would be detached early.
        if (tree_ && !kept_) ::umount2(fs::descriptorPath(tree_.get()).c_str(), MNT_DETACH);
    }
    int fd() const { return tree_.get(); }
    void keep() { kept_ = true; }

private:
    fs::UniqueFd tree_;
    bool kept_ = false;
};

Expected<Bind> bindOne(const Checked& source, const Checked& target) {
    const auto& name = target.name;
    fs::UniqueFd tree(mounts::cloneTree(source.fd.get(), ""));
    if (!tree) return unexpected(fs::systemError("open_tree " + name, errno));
    // Set before the tree is attached, so the folder is not reachable at its place without these
    // restrictions. A failure up to the move leaves nothing to detach, which is why a `Bind` is
    // made only at the end.
    if (mounts::setAttributes(tree.get(), mounts::noSetUserId | mounts::noDevices) != 0)
        return unexpected(fs::systemError("mount_setattr " + name, errno));
    if (mounts::moveOnto(tree.get(), target.fd.get()) != 0) return unexpected(fs::systemError("move_mount " + name, errno));
    return Bind(std::move(tree));
}

// Whether `folder` is `inner` or one of the folders that hold it, walking up from `inner`.
bool isOrHolds(int folder, int inner) {
    const auto outer = fs::statFd(folder);
    fs::UniqueFd at(::openat(inner, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::optional<fs::FileStatus> last; outer && at;) {
        auto here = fs::statFd(at.get());
        if (!here) return true;
        if (fs::identityOf(*here) == fs::identityOf(*outer)) return true;
        if (last && fs::identityOf(*last) == fs::identityOf(*here)) return false;  // the root: its ".." is itself
        last = *here;
        at.reset(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return true;
}

// The folder a link of the home leads to, checked as a place the store's folder may lie over.
Expected<Checked> checkedLinkTarget(LinkTarget opened, const std::string& name, int homeFd, int storeFd, uid_t user) {
    const auto leadsTo = "~/" + name + " is a link to " + linkTarget(homeFd, name);
    if (!opened.folder) return unexpected(fs::systemError(leadsTo, opened.error ? opened.error : EIO));
    auto status = fs::statFd(opened.folder.get());
    if (!status) return unexpected(status.error());
    if (!status->isDirectory() || status->uid != user)
        return failure(leadsTo + ", not to a folder of the user's: a clone binds its own " + name + " only over one", EPERM);
    // A bind over a folder that holds the store would cover the store's own path with a part of
    // its content.
    if (isOrHolds(opened.folder.get(), storeFd))
        return failure(leadsTo + ", a folder that holds the clone's own: a clone binds its own " + name + " only below it",
                       EINVAL);
    return Checked{std::move(opened.folder), name};
}

Status writeWhole(const char* file, const std::string& text) {
    fs::UniqueFd fd(::open(file, O_WRONLY | O_CLOEXEC));
    if (!fd) return unexpected(fs::systemError(file, errno));
    // One write for the whole text, as the kernel takes a uid or gid map in a single write; a
    // short one counts as failed.
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return unexpected(fs::systemError(file, errno));
    return {};
}

}  // namespace

// Accepts ".vimrc" or ".vim"; refuses "vimrc" for the missing dot, ".config" as a shared data
// folder, and ".config/app" for not being a single component.
bool isOwnEntryName(std::string_view name) {
    if (!fs::isSingleComponent(name) || !name.starts_with('.') || name.size() > 255) return false;
    for (auto folder : dataFolderNames)
        if (name == folder) return false;
    return true;
}

Status bindOwnEntries(int homeFd, int storeFd, uid_t user, const std::vector<std::string>& names,
                      const LinkTargets& linkTargets) {
    std::vector<std::pair<Checked, Checked>> checked;
    std::vector<std::string> linked;
    for (const auto& name : names) {
        if (!isOwnEntryName(name)) return failure(name + ": not a name of the home a clone may keep", EINVAL);
        auto source = openOwnedFolder(storeFd, name, user, "the clone's own home");
        if (!source) return unexpected(source.error());
        bool isLink = false;
        auto target = openOwnedFolder(homeFd, name, user, "the home", &isLink);
        if (!target) return unexpected(target.error());
        // `linked` keeps the order of `checked`, which the loops below rely on to pair links with
        // their targets.
        if (isLink) linked.push_back(name);
        checked.emplace_back(std::move(*source), std::move(*target));
    }
    // Where each link leads, as the user reaches it, before the binds and after them.
    auto targetsOf = [&] { return linked.empty() ? std::vector<LinkTarget>() : linkTargets(linked); };
    auto targets = targetsOf();
    if (targets.size() != linked.size()) return failure("where the links of the home lead was not found", EIO);
    // `i` runs over all entries and `l` over links alone. With .a, .b (link), .c and .d (link),
    // the entry at i = 3 takes the target at l = 1.
    for (std::size_t i = 0, l = 0; i < checked.size(); ++i) {
        auto& [source, target] = checked[i];
        if (!target.fd) {
            auto leadsTo = checkedLinkTarget(std::move(targets[l++]), target.name, homeFd, storeFd, user);
            if (!leadsTo) return unexpected(leadsTo.error());
            target = std::move(*leadsTo);
        }
        const auto facts = mountFacts(target.fd.get(), "", AT_EMPTY_PATH);
        if (!facts) return unexpected(fs::systemError("~/" + target.name, errno ? errno : EINVAL));
        // Refusing an existing mount keeps a second call from stacking another bind on the first.
        if (isMountRoot(*facts)) return failure("~/" + target.name + " is bound over already", EBUSY);
    }
    // Returning early from here on destroys this vector, which detaches the binds made so far.
    std::vector<Bind> binds;
    for (const auto& [source, target] : checked) {
        auto bound = bindOne(source, target);
        if (!bound) return unexpected(bound.error());
        binds.push_back(std::move(*bound));
    }
    // Each bind went onto the folder checked, wherever it is now: it must be the one at its name,
    // or where its link leads.
    auto after = targetsOf();
    for (std::size_t i = 0, l = 0; i < checked.size(); ++i) {
        const auto& name = checked[i].second.name;
        const bool isLink = std::ranges::find(linked, name) != linked.end();
        const auto made = mountFacts(binds[i].fd(), "", AT_EMPTY_PATH);
        std::optional<struct statx> found;
        if (!isLink) found = mountFacts(homeFd, name.c_str(), 0);
        else if (l < after.size() && after[l].folder) found = mountFacts(after[l].folder.get(), "", AT_EMPTY_PATH);
        l += isLink;
        // Equal mount IDs mean that a lookup by name now arrives in the bind just made. If the
        // folder was renamed meanwhile, the name leads to another mount, or to nothing, and all
        // the binds are undone.
        if (!made || !found || made->stx_mnt_id != found->stx_mnt_id)
            return failure("~/" + name + " was moved while the clone's own was bound over it", EBUSY);
    }
    // Only once every name has been confirmed, so that the binds stay all together or not at all.
    for (auto& bind : binds) bind.keep();
    return {};
}

Status SessionBinds::bind(int storeFd, const std::vector<std::string>& names, const LinkTargets& linkTargets) {
    // The count rises before anything is checked, so a refused or failed request uses up one too.
    if (++requests_ > largestRequestCount) return failure("the clone's own home entries are bound already", EBUSY);
    if (names.size() > largestNameCount) return failure("more of the clone's own home entries than a start binds", E2BIG);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (std::ranges::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
            names.begin() + static_cast<std::ptrdiff_t>(i))
            return failure("~/" + names[i] + " is named twice", EINVAL);
    return bindOwnEntries(homeFd_, storeFd, user_, names, linkTargets);
}

Status enterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return unexpected(fs::systemError("unshare", errno));
    // As a slave, this namespace still receives mounts made on the host later, while its own binds
    // do not spread back there.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return unexpected(fs::systemError("mount", errno));
    return {};
}

Status enterUserMountNamespace() {
    // Both IDs are read before `unshare`, since in a new user namespace they show as the overflow
    // ID until mapped. User 1000 gives the line "1000 1000 1": the same ID inside and outside, and
    // no other.
    const auto user = std::to_string(::getuid());
    const auto group = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return unexpected(fs::systemError("unshare", errno));
    if (auto written = writeWhole("/proc/self/uid_map", user + " " + user + " 1\n"); !written) return written;
    // Must come before the gid map: the kernel refuses that map from a process without privilege
    // while setgroups is still allowed.
    if (auto written = writeWhole("/proc/self/setgroups", "deny\n"); !written) return written;
    if (auto written = writeWhole("/proc/self/gid_map", group + " " + group + " 1\n"); !written) return written;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return unexpected(fs::systemError("mount", errno));
    return {};
}

}  // namespace velmar::tools
