#include "platform/codesign/ConfinedFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/SecureRandom.h"

namespace velmar::codesign {

namespace {

std::string parentOf(std::string_view relative) {
    auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

std::string nameOf(std::string_view relative) {
    auto slash = relative.rfind('/');
    return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

// The folder that holds `relative`, opened confined; the root itself for a single name.
Expected<fs::UniqueFd> openParent(int rootFd, std::string_view relative) {
    auto parent = parentOf(relative);
    return openConfined(rootFd, parent.empty() ? "." : parent, O_RDONLY | O_DIRECTORY);
}

}  // namespace

Expected<fs::UniqueFd> openConfined(int rootFd, std::string_view relative, int flags, mode_t mode) {
    std::string path(relative.empty() ? "." : relative);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return fs::UniqueFd(static_cast<int>(fd));
        if (errno != EINTR && errno != EAGAIN) return unexpected(fs::systemError(path, errno));
    }
}

Expected<std::optional<fs::FileStatus>> statConfined(int rootFd, std::string_view relative) {
    auto parent = openParent(rootFd, relative);
    if (!parent) {
        if (parent.error().systemCode == ENOENT || parent.error().systemCode == ENOTDIR)
            return std::optional<fs::FileStatus>();
        return unexpected(parent.error());
    }
    auto status = fs::statAt(parent->get(), nameOf(relative), false);
    if (!status) {
        if (status.error().systemCode == ENOENT) return std::optional<fs::FileStatus>();
        return unexpected(fs::systemError(std::string(relative), status.error().systemCode));
    }
    return std::optional<fs::FileStatus>(*status);
}

Expected<std::optional<Bytes>> readConfined(int rootFd, std::string_view relative, std::uint64_t maximumSize) {
    auto fd = openConfined(rootFd, relative, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        if (fd.error().systemCode == ENOENT) return std::optional<Bytes>();
        return unexpected(fd.error());
    }
    auto status = fs::statFd(fd->get());
    if (!status) return unexpected(status.error());
    if (!status->isRegular()) return failure(std::string(relative) + ": not a regular file");
    if (status->size > maximumSize) return failure(std::string(relative) + ": the file is too large");
    auto contents = fs::readToEnd(fd->get(), maximumSize);
    if (!contents) return failure(std::string(relative) + ": " + contents.error().message, contents.error().systemCode);
    return std::optional<Bytes>(std::move(*contents));
}

Status writeConfined(int rootFd, std::string_view relative, const Bytes& contents, mode_t mode) {
    auto folder = openParent(rootFd, relative);
    if (!folder) return unexpected(folder.error());
    auto name = nameOf(relative);
    std::string temporary = "." + name + ".tmp-";
    for (auto octet : process::secureRandomBytes(6)) temporary += "0123456789abcdef"[octet & 0x0f];
    fs::UniqueFd fd(
        ::openat(folder->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return unexpected(fs::systemError(std::string(relative), errno));
    auto fail = [&](int errorNumber) -> Status {
        ::unlinkat(folder->get(), temporary.c_str(), 0);
        return unexpected(fs::systemError(std::string(relative), errorNumber));
    };
    if (auto written = fs::writeAll(fd.get(), contents); !written) return fail(written.error().systemCode);
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    fd.reset();
    if (::renameat(folder->get(), temporary.c_str(), folder->get(), name.c_str()) != 0) return fail(errno);
    return {};
}

Status removeConfined(int rootFd, std::string_view relative) {
    auto folder = openParent(rootFd, relative);
    if (!folder) {
        if (folder.error().systemCode == ENOENT) return {};
        return unexpected(folder.error());
    }
    if (::unlinkat(folder->get(), nameOf(relative).c_str(), 0) != 0 && errno != ENOENT)
        return unexpected(fs::systemError(std::string(relative), errno));
    return {};
}

Status makeFolderConfined(int rootFd, std::string_view relative, mode_t mode) {
    auto folder = openParent(rootFd, relative);
    if (!folder) return unexpected(folder.error());
    if (::mkdirat(folder->get(), nameOf(relative).c_str(), mode) != 0 && errno != EEXIST)
        return unexpected(fs::systemError(std::string(relative), errno));
    auto status = fs::statAt(folder->get(), nameOf(relative), false);
    if (!status) return unexpected(status.error());
    if (!status->isDirectory()) return failure(std::string(relative) + ": not a folder");
    return {};
}

std::string joinRelative(std::string_view parent, std::string_view name) {
    if (parent.empty()) return std::string(name);
    return std::string(parent) + "/" + std::string(name);
}

}  // namespace velmar::codesign
