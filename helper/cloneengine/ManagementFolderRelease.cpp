#include "helper/cloneengine/ManagementFolderRelease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper/protocol/ClonePathLayout.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::helper {

namespace {

// One entry met by the walk, opened as itself (a link as the link) to be read and changed
// through the same descriptor: what is changed is what was read, whatever is renamed meanwhile.
Expected<bool> releaseEntry(const fs::TreeEntry& entry, const fs::FileStatus& top, const HomeFolderOwner& owner,
                            HomeFolderRelease& release) {
    if (entry.otherMount) return false;
    const char* name = entry.relative.empty() ? "." : entry.name.c_str();
    fs::UniqueFd item(::openat(entry.parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item) {
        if (errno == ENOENT) return false;
        return unexpected(fs::systemError(entry.relative, errno));
    }
    const auto status = VELMAR_TRY(fs::statFd(item.get()));
    if (status.uid != 0 || status.device != top.device) return false;
    if (!status.isDirectory() && status.linkCount > 1) {
        ++release.kept;
        return false;
    }
    // The kernel drops set-user-ID and set-group-ID from a program that changes hands.
    if (::fchownat(item.get(), "", owner.user, owner.group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
        return unexpected(fs::systemError(entry.relative, errno));
    ++release.released;
    return true;
}

// Whether the product folder's clones folder is root's and held by another daemon.
Expected<bool> isHeldElsewhere(int productFd, const HeldElsewhere& heldElsewhere) {
    if (!heldElsewhere) return false;
    const auto clones = protocol::clonesRootOf("/").filename();
    fs::UniqueFd folder(::openat(productFd, clones.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return false;
        return unexpected(fs::systemError(clones.string(), errno));
    }
    return VELMAR_TRY(fs::statFd(folder.get())).uid == 0 && heldElsewhere(folder.get());
}

}  // namespace

Expected<HomeFolderRelease> releaseManagementFolders(const HomeFolderOwner& owner, const HeldElsewhere& heldElsewhere) {
    HomeFolderRelease release;
    fs::UniqueFd home(::open(owner.home.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!home) {
        // No home, or not a folder of its own (the system accounts' "/bin" is a link, others
        // name a file): the daemon never kept a folder there.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return release;
        return unexpected(fs::systemError(owner.home.string(), errno));
    }
    // A home someone else owns (a shared or system folder) holds no product folder of this user's.
    if (VELMAR_TRY(fs::statFd(home.get())).uid != owner.user) return release;

    const auto relative = protocol::clonesRootOf(owner.home).parent_path().lexically_relative(owner.home);
    fs::FolderChase chase(fs::WalkFlags::namesLinks);
    chase.shown = owner.home;
    auto product = fs::chaseFolders(home.get(), relative.string(), chase);
    if (!product) {
        if (product.error().error.systemCode == ENOENT) return release;
        return unexpected(product.error().error);
    }
    if (VELMAR_TRY(isHeldElsewhere(product->get(), heldElsewhere))) {
        release.heldElsewhere = true;
        return release;
    }
    const auto top = VELMAR_TRY(fs::statFd(product->get()));
    // Contents first: a folder stays root's, out of the user's hands, until what it holds is done.
    auto walked = fs::visitTree(product->get(), fs::WalkFlags::sameDevice | fs::WalkFlags::contentsFirst,
                                [&](const fs::TreeEntry& entry) -> Expected<fs::Visit> {
                                    VELMAR_TRY(releaseEntry(entry, top, owner, release));
                                    return fs::Visit::enter;
                                });
    if (!walked) return unexpected(walked.error());
    return release;
}

}  // namespace velmar::helper
