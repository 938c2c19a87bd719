/*
 * Binds two files of the session's own over the loader's list and the library's map, in two steps.
 * `prepare` checks both places, notes the device and inode of each, and composes the list from the
 * host's lines plus the library. `mount` writes both texts into a new tmpfs and binds each over
 * its place, provided the same file is still there. `prepare` has to come first, as its notes are
 * what `mount` works from.
 */
#include "platform/tools/clonesession/OwnEntriesPointingMounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"
#include "platform/tools/clonesession/NewMountApi.h"
#include "platform/tools/clonesession/OwnEntriesPointing.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

constexpr char preloadList[] = "/etc/ld.so.preload";
// The host's list is a few lines; a larger one is not what the loader is meant to read.
constexpr std::uint64_t largestPreloadList = 65536;

// A file of root's that only root may change, reached from "/" through folders of root's alone.
Expected<fs::UniqueFd> openRootsFile(const fsys::path& path, int flags) {
    auto opened = fs::openFromRoot(path, flags, fs::WalkFlags::rootOwnedOnly);
    if (!opened) return failure(path.string() + ": " + opened.error().message, opened.error().systemCode);
    auto status = fs::statFd(opened->get());
    if (!status) return unexpected(status.error());
    // The checks read the opened descriptor, so they hold for the very file handed back. The mask
    // 022 is write for group or others: mode 0644 passes, 0664 leaves 020 and is refused.
    if (!status->isRegular() || status->uid != 0 || (status->permissions() & 022))
        return failure(path.string() + " is not a file of root's alone", EPERM);
    return opened;
}

// The loader's list on the host, made empty where there is none.
Expected<fs::UniqueFd> openPreloadList() {
    auto etc = fs::openFromRoot("/etc", O_PATH | O_DIRECTORY, fs::WalkFlags::rootOwnedOnly);
    if (!etc) return failure(std::string("/etc: ") + etc.error().message, etc.error().systemCode);
    // O_EXCL leaves an existing list untouched, and EEXIST is then the usual case. Made or found,
    // the file is opened again below, so both go through the same ownership check.
    fs::UniqueFd made(::openat(etc->get(), "ld.so.preload", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!made && errno != EEXIST)
        return failure(std::string(preloadList) + " is missing and cannot be made (" + fs::systemError(errno).message +
                           "): the clone's own home entries need it; a start through Velmar makes it",
                       errno);
    return openRootsFile(preloadList, O_RDONLY);
}

Status writeWhole(int folder, const char* name, std::string_view text) {
    // The mode 0444 binds later opens; this descriptor can still write, having been opened for it
    // at creation.
    fs::UniqueFd file(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444));
    if (!file) return unexpected(fs::systemError(name, errno));
    return fs::writeAll(file.get(), Bytes(text.begin(), text.end()));
}

// The file at `path` in this namespace, where it is still the one checked.
Expected<fs::UniqueFd> reopened(const fsys::path& path, dev_t device, ino_t inode) {
    // With O_PATH and O_NOFOLLOW a link put at the path is opened as itself, so its inode differs
    // from the one noted and the comparison below refuses it.
    fs::UniqueFd file(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return unexpected(fs::systemError(path.string(), errno));
    auto status = fs::statFd(file.get());
    if (!status || status->device != device || status->inode != inode)
        return failure(path.string() + " changed while the clone's session was made", EBUSY);
    return file;
}

}  // namespace

Expected<OwnEntriesPointingMounts> OwnEntriesPointingMounts::prepare(const fsys::path& toolsFolder) {
    OwnEntriesPointingMounts prepared;
    const auto library = toolsFolder / ownEntriesLibrary;
    // The loader splits its list at blanks and colons: "/opt/my tools/x.so" would be read as two
    // libraries, "/opt/my" and "tools/x.so".
    if (library.string().find_first_of(" \t\n:") != std::string::npos)
        return failure(library.string() + ": a path the loader's list cannot hold", EINVAL);
    // Loaded by every program of the session, set-user-ID ones too: root's alone, as every folder
    // above it.
    auto checked = openRootsFile(library, O_PATH);
    if (!checked) return unexpected(checked.error());
    auto map = openRootsFile(toolsFolder / ownEntriesMapName, O_PATH);
    if (!map) return unexpected(map.error());
    auto list = openPreloadList();
    if (!list) return unexpected(list.error());
    auto hosts = fs::readToEnd(list->get(), largestPreloadList);
    if (!hosts) return failure(std::string(preloadList) + ": " + hosts.error().message, hosts.error().systemCode);
    prepared.preloadText_.assign(hosts->begin(), hosts->end());
    // Without this, a host list whose last line is unterminated would run together with the
    // library's path into one wrong name. An empty list stays empty.
    if (!prepared.preloadText_.empty() && !prepared.preloadText_.ends_with('\n')) prepared.preloadText_ += '\n';
    prepared.preloadText_ += library.string() + "\n";
    // The descriptors close when this function returns, so what outlasts it is each place's path
    // with its device and inode, which `mount` compares again.
    for (auto [place, fd, path] : {std::tuple(&prepared.preload_, list->get(), fsys::path(preloadList)),
                                   std::tuple(&prepared.map_, map->get(), toolsFolder / ownEntriesMapName)}) {
        auto status = fs::statFd(fd);
        if (!status) return unexpected(status.error());
        *place = Place{path, status->device, status->inode};
    }
    return prepared;
}

Status OwnEntriesPointingMounts::mount(std::string_view map) const {
    fs::UniqueFd files(mounts::detachedFileSystem("tmpfs", {{"size", "16m"}, {"mode", "0755"}},
                                                  mounts::noSetUserId | mounts::noDevices | mounts::noExecution));
    if (!files) return unexpected(fs::systemError("a file system for the session's own files", errno));
    if (auto written = writeWhole(files.get(), "map", map); !written) return written;
    // Both files are complete before either is bound, so a program starting meanwhile does not
    // read a half-written list.
    if (auto written = writeWhole(files.get(), "preload", preloadText_); !written) return written;
    // The map first: a program that loads the library meanwhile finds it already.
    for (const auto& [name, place] : {std::pair("map", &map_), std::pair("preload", &preload_)}) {
        auto target = reopened(place->path, place->device, place->inode);
        if (!target) return unexpected(target.error());
        // Each file becomes a mount of its own, and gets its attributes while still detached, so
        // it is read-only from the moment it appears at its place.
        fs::UniqueFd tree(mounts::cloneTree(files.get(), name));
        if (!tree || mounts::setAttributes(tree.get(), mounts::readOnly | mounts::noSetUserId | mounts::noDevices |
                                                           mounts::noExecution) != 0 ||
            mounts::moveOnto(tree.get(), target->get()) != 0)
            return unexpected(fs::systemError("binding over " + place->path.string(), errno));
    }
    return {};
}

}  // namespace velmar::tools
