#include "platform/tools/chmod/AccessListRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/ParallelTreeWalk.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Try.h"

namespace velmar::tools {

namespace {

// There is no removexattr relative to a folder descriptor; the folder's own entry in
// /proc/self/fd stands in for it, so that no step of the path can be swapped under us.
std::string pathBelow(int folderFd, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
}

// listxattrat, which the C library does not wrap yet (Linux 6.13; one number on every
// architecture since the table was unified).
#if !defined(SYS_listxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define SYS_listxattrat 465
#endif

constexpr const char* accessLists[] = {"system.posix_acl_access", "system.posix_acl_default"};

// Which of the lists the entry carries. Most entries carry no extended attribute at all, so
// one listing answers for both; a listing too long for the buffer names both, to be safe. The
// entry is listed from its folder where the kernel can, which costs less than its path
// through /proc.
Expected<std::vector<const char*>> listsPresent(int folderFd, const std::string& name, const std::string& path,
                                                const std::filesystem::path& shownPath) {
    char names[4096];
    ssize_t length = -1;
#ifdef SYS_listxattrat
    length = ::syscall(SYS_listxattrat, folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, names, sizeof names);
    if (length < 0 && errno == ENOSYS)
#endif
        length = ::llistxattr(path.c_str(), names, sizeof names);
    if (length < 0) {
        if (errno == ERANGE) return std::vector<const char*>(std::begin(accessLists), std::end(accessLists));
        if (errno == ENOTSUP) return std::vector<const char*>();
        return unexpected(fs::systemError(shownPath.string(), errno));
    }
    std::vector<const char*> present;
    for (const char* list : accessLists) {
        for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
            if (std::strcmp(name, list) == 0) present.push_back(list);
        }
    }
    return present;
}

Status removeLists(int folderFd, const std::string& name, const std::filesystem::path& shownPath) {
    const std::string path = pathBelow(folderFd, name);
    auto present = VELMAR_TRY(listsPresent(folderFd, name, path, shownPath));
    for (const char* list : present) {
        if (::lremovexattr(path.c_str(), list) != 0 && errno != ENODATA && errno != ENOTSUP)
            return unexpected(fs::systemError(shownPath.string(), errno));
    }
    return {};
}

Status removeBelow(int folderFd, const std::string& name, const std::filesystem::path& shownPath, bool recursive) {
    struct stat status {};
    if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return unexpected(fs::systemError(shownPath.string(), errno));
    if (S_ISLNK(status.st_mode)) return {};
    if (auto removed = removeLists(folderFd, name, shownPath); !removed) return removed;
    if (!recursive || !S_ISDIR(status.st_mode)) return {};

    fs::UniqueFd folder(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return unexpected(fs::systemError(shownPath.string(), errno));
    // Every entry below on every core; another volume mounted inside the tree is not ours to
    // change, and links are left as they are.
    auto walked = fs::visitTreeInParallel(folder.get(), fs::WalkFlags::sameDevice,
                                          [&](const fs::TreeEntry& entry) -> Expected<fs::Visit> {
        if (entry.relative.empty() || entry.status.isSymbolicLink()) return fs::Visit::enter;
        if (entry.otherMount) return fs::Visit::skip;
        VELMAR_TRY(removeLists(entry.parentFd, entry.name, shownPath / entry.relative));
        return fs::Visit::enter;
    }, fs::treeWalkThreads());
    if (walked) return {};
    if (walked.error().systemCode == ELOOP) return failure(shownPath.string() + ": the tree is nested too deeply");
    // The walk names the entry from the folder it started at.
    return failure(shownPath.string() + "/" + walked.error().message, walked.error().systemCode);
}

}  // namespace

Status removeAccessLists(const std::filesystem::path& path, bool recursive) {
    if (fs::parseDescriptorPath(path)) {
        // Handed over through a descriptor: the entry is found beneath it, no link followed.
        auto target = VELMAR_TRY(fs::openGivenParent(path));
        return removeBelow(target.first.get(), target.second, path, recursive);
    }
    auto parent = path.parent_path();
    if (parent.empty()) parent = ".";
    auto name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        // "dir/", "." and ".." name a folder by a path that ends inside it.
        auto resolved = std::filesystem::weakly_canonical(path);
        name = resolved.filename().string();
        parent = resolved.parent_path();
    }
    fs::UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return unexpected(fs::systemError(parent.string(), errno));
    return removeBelow(folder.get(), name, path, recursive);
}

}  // namespace velmar::tools
