#include "platform/tools/ditto/TreeCopier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"

namespace velmar::tools {

namespace {

constexpr int maximumDepth = 256;
constexpr std::string_view quarantineAttribute = "com.apple.quarantine";

bool isAccessControlList(std::string_view name) {
    return name == "system.posix_acl_access" || name == "system.posix_acl_default";
}

// Copies one tree. Every failure names the source path it happened at.
class TreeCopier {
public:
    explicit TreeCopier(const TreeCopyOptions& options) : options_(options), asRoot_(::geteuid() == 0) {}

    Status copyEntry(int sourceFolder, const std::string& name, int targetFolder, const std::string& targetName,
                     const std::filesystem::path& sourcePath, int depth) {
        struct stat status {};
        if (::fstatat(sourceFolder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return fail(sourcePath, errno);
        switch (status.st_mode & S_IFMT) {
            case S_IFDIR:
                return copyFolder(sourceFolder, name, targetFolder, targetName, sourcePath, status, depth);
            case S_IFREG:
                return copyFile(sourceFolder, name, targetFolder, targetName, sourcePath, status);
            case S_IFLNK:
                return copyLink(sourceFolder, name, targetFolder, targetName, sourcePath, status);
            case S_IFIFO:
            case S_IFCHR:
            case S_IFBLK:
                return copyNode(targetFolder, targetName, sourcePath, status);
            default:
                return {};  // sockets belong to a running process; they are not copied
        }
    }

private:
    Status fail(const std::filesystem::path& path, int errorNumber) const {
        return unexpected(fs::systemError(path.string(), errorNumber));
    }

    // Removes whatever is in the way unless it is a folder we may merge into.
    Status clearTarget(int targetFolder, const std::string& name, bool keepFolder,
                       const std::filesystem::path& sourcePath) {
        struct stat existing {};
        if (::fstatat(targetFolder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return {};
            return fail(sourcePath, errno);
        }
        if (S_ISDIR(existing.st_mode)) {
            if (keepFolder) return {};
            return failure(sourcePath.string() + ": a folder is in the way in the destination");
        }
        if (::unlinkat(targetFolder, name.c_str(), 0) != 0) return fail(sourcePath, errno);
        return {};
    }

    // Either the access-control lists or every other extended attribute: the lists go after
    // the mode, which rewrites their mask. Names are the system's ("com.apple.quarantine").
    Status copyAttributes(int sourceFd, int targetFd, const std::filesystem::path& sourcePath, bool lists) {
        auto names = fs::listAttributes(sourceFd);
        if (!names) return fail(sourcePath, names.error().systemCode);
        for (const auto& name : *names) {
            if (isAccessControlList(name) != lists) continue;
            if (options_.dropQuarantine && name == quarantineAttribute) continue;
            auto value = fs::getAttribute(sourceFd, name);
            if (!value) return fail(sourcePath, value.error().systemCode);
            if (auto set = fs::setAttribute(targetFd, name, *value); !set) {
                // Some namespaces are the kernel's or need privileges we do not have.
                if (set.error().systemCode == EPERM && !asRoot_) continue;
                if (set.error().systemCode == ENOTSUP && name.starts_with("security.")) continue;
                return failure(sourcePath.string() + ": cannot copy the attribute " + name + ": " +
                               set.error().message);
            }
        }
        return {};
    }

    // Owner, mode, access-control lists and times, in that order: changing the owner clears
    // set-id bits, setting the mode rewrites the list's mask, and both touch no times.
    Status copyMetadata(int sourceFd, int targetFd, const struct stat& status,
                        const std::filesystem::path& sourcePath) {
        if (::fchown(targetFd, status.st_uid, status.st_gid) != 0 && (asRoot_ || errno != EPERM))
            return fail(sourcePath, errno);
        if (::fchmod(targetFd, status.st_mode & 07777) != 0) return fail(sourcePath, errno);
        if (auto lists = copyAttributes(sourceFd, targetFd, sourcePath, true); !lists) return lists;
        const timespec times[2] = {status.st_atim, status.st_mtim};
        if (::futimens(targetFd, times) != 0) return fail(sourcePath, errno);
        return {};
    }

    Status copyContents(int sourceFd, int targetFd, const std::filesystem::path& sourcePath, off_t size) {
        off_t copied = 0;
        bool useRange = true;
        while (copied < size || !useRange) {
            if (useRange) {
                ssize_t n =
                    ::copy_file_range(sourceFd, nullptr, targetFd, nullptr, static_cast<std::size_t>(size - copied), 0);
                if (n > 0) {
                    copied += n;
                    continue;
                }
                if (n == 0) return {};  // the file shrank while it was copied
                if (errno == EINTR) continue;
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                    return fail(sourcePath, errno);
                useRange = false;
            }
            char buffer[1 << 16];
            ssize_t got = ::read(sourceFd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(sourcePath, errno);
            }
            if (got == 0) return {};
            for (ssize_t written = 0; written < got;) {
                ssize_t n = ::write(targetFd, buffer + written, static_cast<std::size_t>(got - written));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return fail(sourcePath, errno);
                }
                written += n;
            }
        }
        return {};
    }

    Status copyFile(int sourceFolder, const std::string& name, int targetFolder, const std::string& targetName,
                    const std::filesystem::path& sourcePath, const struct stat& status) {
        fs::UniqueFd source(::openat(sourceFolder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!source) return fail(sourcePath, errno);
        return copyOpenedFile(source.get(), targetFolder, targetName, sourcePath, status);
    }

    Status copyFolder(int sourceFolder, const std::string& name, int targetFolder, const std::string& targetName,
                      const std::filesystem::path& sourcePath, const struct stat& status, int depth) {
        if (depth > maximumDepth) return failure(sourcePath.string() + ": the tree is nested too deeply");
        fs::UniqueFd source(::openat(sourceFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!source) return fail(sourcePath, errno);
        return copyOpenedFolder(source.get(), targetFolder, targetName, sourcePath, status, depth);
    }

public:
    Status copyOpenedFile(int source, int targetFolder, const std::string& targetName,
                          const std::filesystem::path& sourcePath, const struct stat& status) {
        if (auto cleared = clearTarget(targetFolder, targetName, false, sourcePath); !cleared) return cleared;
        fs::UniqueFd target(
            ::openat(targetFolder, targetName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!target) return fail(sourcePath, errno);
        if (auto copied = copyContents(source, target.get(), sourcePath, status.st_size); !copied) return copied;
        if (auto attributes = copyAttributes(source, target.get(), sourcePath, false); !attributes) return attributes;
        return copyMetadata(source, target.get(), status, sourcePath);
    }

    Status copyOpenedFolder(int source, int targetFolder, const std::string& targetName,
                            const std::filesystem::path& sourcePath, const struct stat& status, int depth) {
        if (auto cleared = clearTarget(targetFolder, targetName, true, sourcePath); !cleared) return cleared;
        if (::mkdirat(targetFolder, targetName.c_str(), 0700) != 0 && errno != EEXIST) return fail(sourcePath, errno);
        fs::UniqueFd target(
            ::openat(targetFolder, targetName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!target) return fail(sourcePath, errno);
        // The folder may be read-only in the end; it is filled while it belongs to us.
        if (::fchmod(target.get(), 0700) != 0) return fail(sourcePath, errno);

        auto entries = fs::listFolder(source);
        if (!entries) return fail(sourcePath, entries.error().systemCode);
        for (const auto& entry : *entries) {
            if (auto copied = copyEntry(source, entry.name, target.get(), entry.name, sourcePath / entry.name, depth + 1);
                !copied)
                return copied;
        }
        if (auto attributes = copyAttributes(source, target.get(), sourcePath, false); !attributes) return attributes;
        return copyMetadata(source, target.get(), status, sourcePath);
    }

private:
    Status copyLink(int sourceFolder, const std::string& name, int targetFolder, const std::string& targetName,
                    const std::filesystem::path& sourcePath, const struct stat& status) {
        std::string linkTarget(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX), '\0');
        ssize_t length = ::readlinkat(sourceFolder, name.c_str(), linkTarget.data(), linkTarget.size());
        if (length < 0) return fail(sourcePath, errno);
        linkTarget.resize(static_cast<std::size_t>(length));
        if (auto cleared = clearTarget(targetFolder, targetName, false, sourcePath); !cleared) return cleared;
        if (::symlinkat(linkTarget.c_str(), targetFolder, targetName.c_str()) != 0) return fail(sourcePath, errno);
        return copyOwnerAndTimes(targetFolder, targetName, status, sourcePath);
    }

    Status copyNode(int targetFolder, const std::string& targetName, const std::filesystem::path& sourcePath,
                    const struct stat& status) {
        if (auto cleared = clearTarget(targetFolder, targetName, false, sourcePath); !cleared) return cleared;
        if (::mknodat(targetFolder, targetName.c_str(), status.st_mode, status.st_rdev) != 0)
            return fail(sourcePath, errno);
        return copyOwnerAndTimes(targetFolder, targetName, status, sourcePath);
    }

    // For entries that cannot be opened to be changed: links and device or pipe nodes.
    Status copyOwnerAndTimes(int targetFolder, const std::string& targetName, const struct stat& status,
                             const std::filesystem::path& sourcePath) {
        if (::fchownat(targetFolder, targetName.c_str(), status.st_uid, status.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
            (asRoot_ || errno != EPERM))
            return fail(sourcePath, errno);
        const timespec times[2] = {status.st_atim, status.st_mtim};
        if (::utimensat(targetFolder, targetName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(sourcePath, errno);
        return {};
    }

    TreeCopyOptions options_;
    bool asRoot_;
};

}  // namespace

namespace {

// Whether an open folder lies inside (or is) the folder of the given identity, by its chain
// of ".." entries.
bool liesInside(int folderFd, fs::FileIdentity ancestor) {
    fs::UniqueFd current(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current && depth < maximumDepth; ++depth) {
        auto status = fs::statFd(current.get());
        if (!status) return false;
        if (fs::identityOf(*status) == ancestor) return true;
        fs::UniqueFd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto parentStatus = parent ? fs::statFd(parent.get()) : Expected<fs::FileStatus>(failure("", EBADF));
        if (!parentStatus || fs::identityOf(*parentStatus) == fs::identityOf(*status)) return false;
        current = std::move(parent);
    }
    return false;
}

// A source handed over as "/proc/self/fd/N[/rest]": the entry is copied from the descriptor
// it opens, and nothing below it is reached by a path.
Status copyFromDescriptor(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const TreeCopyOptions& options) {
    auto opened = fs::openGivenPath(source, O_RDONLY | O_NONBLOCK);
    if (!opened) return unexpected(opened.error());
    struct stat status {};
    if (::fstat(opened->get(), &status) != 0) return unexpected(fs::systemError(source.string(), errno));
    auto target = fs::openGivenParent(destination);
    if (!target) return unexpected(target.error());
    TreeCopier copier(options);
    if (S_ISREG(status.st_mode)) {
        int flags = ::fcntl(opened->get(), F_GETFL);
        if (flags >= 0) ::fcntl(opened->get(), F_SETFL, flags & ~O_NONBLOCK);
        return copier.copyOpenedFile(opened->get(), target->first.get(), target->second, source, status);
    }
    if (!S_ISDIR(status.st_mode)) return failure(source.string() + ": not a file or folder");
    if (liesInside(target->first.get(), {status.st_dev, status.st_ino}))
        return failure(destination.string() + ": the destination lies inside the source");
    return copier.copyOpenedFolder(opened->get(), target->first.get(), target->second, source, status, 0);
}

}  // namespace

Status copyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                const TreeCopyOptions& options) {
    if (fs::parseDescriptorPath(source) || fs::parseDescriptorPath(destination)) {
        if (!fs::parseDescriptorPath(source)) return failure(source.string() + ": give both paths through descriptors");
        return copyFromDescriptor(source, destination, options);
    }
    std::error_code error;
    auto sourceStatus = std::filesystem::symlink_status(source, error);
    if (error) return failure(source.string() + ": " + error.message(), error.value());
    bool sourceIsFolder = std::filesystem::is_directory(std::filesystem::status(source, error));

    // A folder lands at the destination itself; a file lands inside an existing folder.
    std::filesystem::path target = destination;
    if (!sourceIsFolder && std::filesystem::is_directory(destination, error)) target = destination / source.filename();
    auto parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (sourceIsFolder) {
        // A copy inside its own source would go on copying itself.
        auto from = std::filesystem::canonical(source, error).string() + "/";
        auto to = std::filesystem::weakly_canonical(std::filesystem::absolute(target), error).string() + "/";
        if (to.starts_with(from)) return failure(target.string() + ": the destination lies inside the source");
    }
    std::filesystem::create_directories(parent, error);
    if (error) return failure(parent.string() + ": " + error.message(), error.value());

    fs::UniqueFd targetFolder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!targetFolder) return unexpected(fs::systemError(parent.string(), errno));
    auto sourceParent = source.parent_path();
    if (sourceParent.empty()) sourceParent = ".";
    fs::UniqueFd sourceFolder(::open(sourceParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sourceFolder) return unexpected(fs::systemError(sourceParent.string(), errno));

    // The paths given are taken as they are; a source given as a link to a folder is copied
    // as that folder.
    auto sourceName = source.filename().string();
    if (sourceIsFolder && std::filesystem::is_symlink(sourceStatus)) {
        auto resolved = std::filesystem::canonical(source, error);
        if (error) return failure(source.string() + ": " + error.message(), error.value());
        sourceFolder.reset(::open(resolved.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!sourceFolder) return unexpected(fs::systemError(resolved.string(), errno));
        sourceName = resolved.filename().string();
    }
    if (sourceName.empty() || target.filename().empty()) return failure("the paths must name an entry");
    return TreeCopier(options).copyEntry(sourceFolder.get(), sourceName, targetFolder.get(), target.filename().string(),
                                         source, 0);
}

}  // namespace velmar::tools
