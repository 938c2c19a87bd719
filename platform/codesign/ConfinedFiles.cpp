/*
 * Carries out file operations below a folder descriptor without leaving that folder. Opening,
 * reading and status calls resolve the whole path confined. Operations that change an entry open
 * its parent confined and then act on the last name relative to that descriptor, so replacing a
 * folder on the path meanwhile does not redirect them. A missing parent counts as absence when
 * reading or removing, but is an error when writing or creating a folder.
 */
#include "platform/codesign/ConfinedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::codesign {

namespace {

std::string nameOf(std::string_view relative) { return fs::splitRelative(relative).second; }

// The folder that holds `relative`, opened confined; the root itself for a single name.
Expected<fs::UniqueFd> openParent(int rootFd, std::string_view relative) {
    // O_DIRECTORY makes a parent that is not a folder fail here and not in the later call.
    return openConfined(rootFd, fs::splitRelative(relative).first, O_RDONLY | O_DIRECTORY);
}

}  // namespace

Expected<fs::UniqueFd> openConfined(int rootFd, std::string_view relative, int flags, mode_t mode) {
    return fs::openBeneath(rootFd, relative, flags, mode);
}

Expected<std::optional<fs::FileStatus>> statConfined(int rootFd, std::string_view relative) {
    return fs::statBeneath(rootFd, relative);
}

Expected<std::optional<Bytes>> readConfined(int rootFd, std::string_view relative, std::uint64_t maximumSize) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer and never reach the type check
    // below.
    auto fd = openConfined(rootFd, relative, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        if (fd.error().systemCode == ENOENT) return std::optional<Bytes>();
        return unexpected(fd.error());
    }
    auto status = VELMAR_TRY(fs::statFd(fd->get()));
    if (!status.isRegular()) return failure(std::string(relative) + ": not a regular file");
    if (status.size > maximumSize) return failure(std::string(relative) + ": the file is too large");
    // The limit is passed again because the file can grow after its status was taken.
    auto contents = fs::readToEnd(fd->get(), maximumSize, status.size);
    if (!contents) return failure(std::string(relative) + ": " + contents.error().message, contents.error().systemCode);
    return std::optional<Bytes>(std::move(*contents));
}

Status writeConfined(int rootFd, std::string_view relative, const Bytes& contents, mode_t mode,
                     fs::WriteDurability durability) {
    auto folder = VELMAR_TRY(openParent(rootFd, relative));
    // The error is rebuilt with the full relative path, as the call itself is given only the last
    // name.
    if (auto written =
            fs::writeFileAtomicallyAt(folder.get(), nameOf(relative), contents, mode, std::nullopt, durability);
        !written)
        return unexpected(fs::systemError(std::string(relative), written.error().systemCode));
    return {};
}

Status removeConfined(int rootFd, std::string_view relative) {
    auto folder = openParent(rootFd, relative);
    if (!folder) {
        if (folder.error().systemCode == ENOENT) return {};
        return unexpected(folder.error());
    }
    // With flags 0 a folder is not removed, and a symbolic link is removed itself, not its target.
    if (::unlinkat(folder->get(), nameOf(relative).c_str(), 0) != 0 && errno != ENOENT)
        return unexpected(fs::systemError(std::string(relative), errno));
    return {};
}

Status makeFolderConfined(int rootFd, std::string_view relative, mode_t mode) {
    auto folder = VELMAR_TRY(openParent(rootFd, relative));
    // mkdirat reports EEXIST for an entry of any type, even a link, so the status is then read
    // without following links. An existing folder keeps its own mode.
    if (::mkdirat(folder.get(), nameOf(relative).c_str(), mode) != 0 && errno != EEXIST)
        return unexpected(fs::systemError(std::string(relative), errno));
    auto status = VELMAR_TRY(fs::statAt(folder.get(), nameOf(relative), false));
    if (!status.isDirectory()) return failure(std::string(relative) + ": not a folder");
    return {};
}

std::string joinRelative(std::string_view parent, std::string_view name) {
    if (parent.empty()) return std::string(name);
    return std::string(parent) + "/" + std::string(name);
}

}  // namespace velmar::codesign
