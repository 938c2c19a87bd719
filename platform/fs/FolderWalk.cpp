/*
 * Opens, lists, walks, reads and writes files relative to open folder descriptors, so that a
 * rename or link swapped in elsewhere cannot redirect work already under way. Two ways lead down:
 * `openBeneath` lets the kernel resolve a whole relative path in one call, while `chaseFolders`
 * opens one component at a time and can create or check each folder. `visitTree` recurses over the
 * folder reader, opening each subfolder from its parent's descriptor. The `...GivenPath` functions
 * sort paths into those anchored at an inherited descriptor and ordinary ones. Most helpers keep
 * only the errno of an inner failure and attach the path their own caller knows.
 */
#include "platform/fs/FolderWalk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "platform/values/Try.h"

namespace velmar::fs {

namespace {

// A folder, opened to be walked through or listed: never a link, never kept across exec.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The closing slash is part of the prefix: `descriptorPath` appends the number directly to it and
// `parseDescriptorPath` takes the number to start right behind it.
constexpr std::string_view descriptorFolder = "/proc/self/fd/";

Error errorAt(const std::filesystem::path& path, int errorNumber) { return systemError(path.string(), errorNumber); }

}  // namespace

// Each refused form would change what a later `openat` reaches: ".." climbs out, a "/" adds steps
// whose links O_NOFOLLOW does not cover, and a NUL cuts the name short once it is passed as a C
// string.
bool isSingleComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Descriptor 7 with "a/b" gives "/proc/self/fd/7/a/b", which `parseDescriptorPath` takes apart
// again. The text is only good while the descriptor stays open under the same number.
std::string descriptorPath(int fd, std::string_view relative) {
    std::string path = std::string(descriptorFolder) + std::to_string(fd);
    if (!relative.empty()) path += "/" + std::string(relative);
    return path;
}

Expected<UniqueFd> openFolderAt(int parentFd, std::string_view name) {
    // O_NOFOLLOW guards the last component only, so "link/folder" would pass through the link if
    // the name were not checked first.
    if (!isSingleComponent(name)) return unexpected(systemError(std::string(name), EINVAL));
    UniqueFd fd(::openat(parentFd, std::string(name).c_str(), folderFlags));
    if (!fd) return unexpected(systemError(std::string(name), errno));
    return fd;
}

Expected<UniqueFd> openBeneath(int rootFd, std::string_view relative, int flags, mode_t mode, WalkFlags walkFlags) {
    std::string path(relative.empty() ? "." : relative);
    const bool followsLinks = has(walkFlags, WalkFlags::linksBeneath);
    open_how how{};
    // O_NOFOLLOW has to go for `linksBeneath`, or a link as the last component would still be
    // refused although the resolve flags permit it.
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | (followsLinks ? 0 : O_NOFOLLOW));
    // openat2 is stricter than openat: a mode that is not zero without a creating flag fails with
    // EINVAL, so a mode given needlessly is dropped here.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (followsLinks ? 0 : RESOLVE_NO_SYMLINKS) |
                  (has(walkFlags, WalkFlags::sameDevice) ? RESOLVE_NO_XDEV : 0);
    // Under RESOLVE_BENEATH the kernel answers EAGAIN when a rename or mount running at the same
    // time keeps it from proving that a ".." stayed inside. Trying again is the expected reply, as
    // for EINTR, and the number of tries has no limit.
    for (;;) {
        long fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        if (errno != EINTR && errno != EAGAIN) return unexpected(systemError(path, errno));
    }
}

// O_PATH finds the entry without opening its contents, so no read permission on it is needed and a
// FIFO or device is not set off. Whatever makes the lookup fail gives false, a denied search
// permission as much as a missing name.
bool leadsToEntryBeneath(int rootFd, std::string_view relative) {
    return openBeneath(rootFd, relative, O_PATH, 0, WalkFlags::linksBeneath).hasValue();
}

// Only the last slash counts: "c" gives "" and "c", while "a/b/" gives "a/b" and an empty name.
// Callers have to be ready for the empty name.
std::pair<std::string, std::string> splitRelative(std::string_view relative) {
    auto slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {std::string(), std::string(relative)};
    return {std::string(relative.substr(0, slash)), std::string(relative.substr(slash + 1))};
}

Expected<std::optional<FileStatus>> statBeneath(int rootFd, std::string_view relative) {
    auto [folder, name] = splitRelative(relative);
    auto parent = openBeneath(rootFd, folder, O_RDONLY | O_DIRECTORY);
    if (!parent) {
        // A file where a folder was expected (ENOTDIR) means that the entry cannot exist either,
        // so it counts as missing and not as a failure.
        if (parent.error().systemCode == ENOENT || parent.error().systemCode == ENOTDIR)
            return std::optional<FileStatus>();
        return unexpected(parent.error());
    }
    // The name is empty for "" and for a path ending in a slash. The folder just opened is then
    // the entry asked for, and its own descriptor gives the status.
    auto status = name.empty() ? statFd(parent->get()) : statAt(parent->get(), name, false);
    if (!status) {
        if (status.error().systemCode == ENOENT) return std::optional<FileStatus>();
        return unexpected(systemError(std::string(relative), status.error().systemCode));
    }
    return std::optional<FileStatus>(*status);
}

namespace {

// "a//b/" gives "a" and "b": a piece is kept only when its end lies past its start, which drops
// the gap between the slashes and the one after the last. "." and ".." are kept, for
// `chaseFolders` to refuse.
std::vector<std::string> componentsOf(std::string_view relative) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (end > start) components.emplace_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

}  // namespace

Expected<UniqueFd, ChaseError> chaseFolders(int baseFd, const std::vector<std::string>& components,
                                            const FolderChase& chase) {
    const auto flags = chase.flags;
    std::filesystem::path walked = chase.shown;
    // `walked` is captured by reference, so the error text shows the path as it stands at the
    // moment of failure, including the component being tried.
    auto failing = [&](WalkFailure point, const std::string& component, int errorNumber) {
        return unexpected(ChaseError{point, component, errorAt(walked, errorNumber)});
    };
    // The walk replaces `current` at each step, so it starts from a duplicate and leaves the
    // caller's descriptor alone. With no components this duplicate is the result.
    UniqueFd current(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
    if (!current) return failing(WalkFailure::opening, ".", errno);
    auto base = statFd(current.get());
    if (!base) return failing(WalkFailure::checking, ".", base.error().systemCode);
    // Two reference points are kept: `base` stays at the start for the `sameDevice` comparison,
    // while `above` moves down with the walk for `sameMount`.
    FileStatus above = *base;
    for (const auto& component : components) {
        walked /= component;
        if (!isSingleComponent(component)) return failing(WalkFailure::opening, component, EINVAL);
        bool made = false;
        if (has(flags, WalkFlags::createMissing)) {
            // Creating without looking first leaves no gap between a check and the making. EEXIST
            // covers an old folder, one made by somebody else just now, and even a file or link;
            // the open below sorts these out.
            if (::mkdirat(current.get(), component.c_str(), chase.createMode) == 0)
                made = true;
            else if (errno != EEXIST)
                return failing(WalkFailure::making, component, errno);
        }
        UniqueFd next(::openat(current.get(), component.c_str(), folderFlags));
        if (!next) {
            // Saved at once, because the `statAt` below may overwrite errno.
            int errorNumber = errno;
            // O_NOFOLLOW with O_DIRECTORY says ENOTDIR for a link as for a file.
            if (has(flags, WalkFlags::namesLinks) && (errorNumber == ENOTDIR || errorNumber == ELOOP)) {
                auto status = statAt(current.get(), component, false);
                // ELOOP is reported only when the second look confirms a link. If that look fails,
                // or finds something else, the answer is ENOTDIR, even where the open itself had
                // said ELOOP.
                errorNumber = status && status->isSymbolicLink() ? ELOOP : ENOTDIR;
            }
            return failing(WalkFailure::opening, component, errorNumber);
        }
        // Only a folder made by this walk changes hands, and through its descriptor, so the owner
        // goes to the folder that was opened. It comes before `statFd` so that the checks below
        // and `eachStep` see the new owner; with `rootOwnedOnly`, an owner other than root is then
        // refused.
        if (made && chase.createOwner && ::fchown(next.get(), chase.createOwner->user, chase.createOwner->group) != 0)
            return failing(WalkFailure::making, component, errno);
        auto status = statFd(next.get());
        if (!status) return failing(WalkFailure::checking, component, status.error().systemCode);
        // 0022 is the write bit of group and others: mode 0755 leaves 0 and passes, 0775 leaves
        // 0020 and is refused. The starting folder itself is not put to this test.
        if (has(flags, WalkFlags::rootOwnedOnly) && (status->uid != 0 || (status->mode & 0022) != 0))
            return failing(WalkFailure::checking, component, EPERM);
        if (has(flags, WalkFlags::sameDevice) && status->device != base->device)
            return failing(WalkFailure::checking, component, EXDEV);
        // Compares with the folder directly above, whose descriptor is still in `current`; that is
        // why `current` is replaced only at the end of the step.
        if (has(flags, WalkFlags::sameMount)) {
            auto otherMount = isOtherMount(current.get(), above, next.get(), *status);
            if (!otherMount) return failing(WalkFailure::checking, component, otherMount.error().systemCode);
            if (*otherMount) return failing(WalkFailure::checking, component, EXDEV);
        }
        // Runs after the flags' checks, so the callback sees only folders that passed them.
        // `WalkStep` holds references to locals of this loop and must not be kept beyond the call.
        if (chase.eachStep) {
            if (auto checked = chase.eachStep(WalkStep{component, walked, *status, made, next.get()}); !checked)
                return unexpected(ChaseError{WalkFailure::checking, component, checked.error()});
        }
        above = *status;
        current = std::move(next);
    }
    return current;
}

Expected<UniqueFd, ChaseError> chaseFolders(int baseFd, std::string_view relative, const FolderChase& chase) {
    return chaseFolders(baseFd, componentsOf(relative), chase);
}

// `failedAt` is written only on failure, so a caller must not read it after a success. The failing
// component of the `ChaseError` is dropped; the error's path still ends with it.
Expected<UniqueFd> walkFolders(int baseFd, const std::filesystem::path& shown, const std::vector<std::string>& components,
                               WalkFlags flags, const std::function<Status(const WalkStep&)>& eachStep,
                               WalkFailure* failedAt) {
    FolderChase chase(flags);
    chase.shown = shown;
    chase.eachStep = eachStep;
    auto walked = chaseFolders(baseFd, components, chase);
    if (walked) return std::move(*walked);
    if (failedAt) *failedAt = walked.error().failure;
    return unexpected(std::move(walked).error().error);
}

// For "/a/b/c" the folders "a" and "b" are walked under `flags`, and "c" is then opened from the
// descriptor of "b". The flags do not apply to "c", which need not be a folder.
Expected<UniqueFd> openFromRoot(const std::filesystem::path& path, int openFlags, WalkFlags flags) {
    if (!path.is_absolute()) return unexpected(errorAt(path, EINVAL));
    std::vector<std::string> components;
    for (const auto& component : path.relative_path()) components.push_back(component.string());
    // "/" alone has no last component to open, so it is refused.
    if (components.empty()) return unexpected(errorAt(path, EINVAL));
    const std::string last = components.back();
    components.pop_back();
    // The walk starts here, so `sameDevice` compares each folder with the device of "/".
    UniqueFd root(::open("/", folderFlags));
    if (!root) return unexpected(errorAt("/", errno));
    auto folder = VELMAR_TRY(walkFolders(root.get(), "/", components, flags));
    // A trailing slash makes the path's last component empty, so "/a/b/" ends here with EINVAL.
    if (!isSingleComponent(last)) return unexpected(errorAt(path, EINVAL));
    UniqueFd fd(::openat(folder.get(), last.c_str(), openFlags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return unexpected(errorAt(path, errno));
    return fd;
}

namespace {

// The entries getdents64 writes: the kernel's own layout, which no C header declares.
struct KernelFolderEntry {
    // Order and widths must match the kernel's records exactly. The name begins at byte 8 + 8 + 2
    // + 1 = 19, while `sizeof` gives 24 because of alignment, so `sizeof` must not be used to find
    // the name or the next record.
    std::uint64_t inode;
    std::int64_t offset;
    // The size of the whole record, name and padding included, and so the distance to the next
    // one.
    unsigned short length;
    unsigned char type;
    char name[];
};

// As large as the C library's own buffer: a folder of a few hundred entries takes one call.
constexpr std::size_t folderBufferSize = 32 * 1024;

}  // namespace

Expected<FolderStream> FolderStream::open(int folderFd) {
    // Opening "." anew gives the stream a read position of its own. A descriptor made by dup would
    // share the position with `folderFd`, and listing would move both.
    UniqueFd fd(::openat(folderFd, ".", folderFlags));
    if (!fd) return unexpected(systemError(errno));
    return FolderStream(std::move(fd));
}

// The buffer starts uninitialised, which is sound because `next` reads only below `filled_`, and
// that is 0 until the kernel has written something.
FolderStream::FolderStream(UniqueFd fd)
    : fd_(std::move(fd)), buffer_(std::make_unique_for_overwrite<char[]>(folderBufferSize)) {}

// Serves entries from the buffer and asks the kernel for more once `position_` reaches `filled_`.
// Both start at 0, so the first call reads at once. After an error the stream keeps its state, and
// a further call tries the read again.
Expected<std::optional<FolderEntry>> FolderStream::next() {
    for (;;) {
        if (position_ >= filled_) {
            // Once the end was seen, further calls give none without asking the kernel again.
            if (ended_) return std::optional<FolderEntry>();
            const long got = ::syscall(SYS_getdents64, fd_.get(), buffer_.get(), folderBufferSize);
            if (got < 0) {
                if (errno == EINTR) continue;
                return unexpected(systemError(errno));
            }
            position_ = 0;
            filled_ = static_cast<std::size_t>(got);
            if (got == 0) {
                ended_ = true;
                return std::optional<FolderEntry>();
            }
        }
        const auto* entry = reinterpret_cast<const KernelFolderEntry*>(buffer_.get() + position_);
        // Moves on before the name is looked at, so that skipping "." or ".." does not meet the
        // same record again. The record stays readable because the buffer is refilled only in a
        // later round.
        position_ += entry->length;
        std::string_view name = entry->name;
        if (name == "." || name == "..") continue;
        return std::optional<FolderEntry>(FolderEntry{std::string(name), entry->type});
    }
}

// A failure part way gives the error alone; the entries gathered so far are discarded.
Expected<std::vector<FolderEntry>> listFolder(int folderFd) {
    auto stream = VELMAR_TRY(FolderStream::open(folderFd));
    std::vector<FolderEntry> entries;
    for (;;) {
        auto entry = VELMAR_TRY(stream.next());
        if (!entry) return entries;
        entries.push_back(std::move(*entry));
    }
}

Expected<std::vector<std::string>> sortedEntryNames(int folderFd) {
    const auto entries = VELMAR_TRY(listFolder(folderFd));
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    // Compares bytes and not by locale, so the order is the same on every system: "B" comes before
    // "a".
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The mount of an open descriptor as its "mnt_id:" line in /proc tells it; none without /proc.
std::optional<std::uint64_t> mountOfDescriptor(int fd) {
    UniqueFd info(::open(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
    if (!info) return std::nullopt;
    char buffer[1024];
    const ssize_t size = ::read(info.get(), buffer, sizeof buffer);
    if (size <= 0) return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(size));
    // The leading newline ties the match to the start of a line. From "\nmnt_id:\t29\n" the rest
    // is "\t29\n"; the tab is removed below and the number ends at the newline, giving 29.
    constexpr std::string_view key = "\nmnt_id:";
    auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto digits = text.substr(at + key.size());
    while (!digits.empty() && (digits.front() == '\t' || digits.front() == ' ')) digits.remove_prefix(1);
    std::uint64_t mount = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mount);
    // A number too large for 64 bits and a line without digits both count as no answer, so the
    // caller goes on to its next test.
    if (error != std::errc() || end == digits.data()) return std::nullopt;
    return mount;
}

}  // namespace

// Goes from the cheapest test to the dearest, and each pair of identifiers counts only when both
// sides have one. The identifiers from `FileStatus` and those from /proc are never compared with
// each other.
Expected<bool> isOtherMount(int parentFd, const FileStatus& parent, int childFd, const FileStatus& child) {
    if (parent.device != child.device) return true;
    if (parent.mountId && child.mountId) return *parent.mountId != *child.mountId;
    const auto parentMount = mountOfDescriptor(parentFd);
    const auto childMount = mountOfDescriptor(childFd);
    if (parentMount && childMount) return *parentMount != *childMount;
    // The last resort sees a mount whose root does not lead back to the parent.
    auto above = VELMAR_TRY(statAt(childFd, "..", false));
    return identityOf(above) != identityOf(parent);
}

Expected<bool> isOtherMountAt(int parentFd, const FileStatus& parent, std::string_view name, const FileStatus& child) {
    if (parent.device != child.device) return true;
    if (parent.mountId && child.mountId) return *parent.mountId != *child.mountId;
    // `child` was taken by name, and the name may mean another folder by now. The status is
    // therefore read again from the opened descriptor, so that the descriptor and status compared
    // belong together.
    auto opened = VELMAR_TRY(openFolderAt(parentFd, name));
    const auto status = VELMAR_TRY(statFd(opened.get()));
    return isOtherMount(parentFd, parent, opened.get(), status);
}

namespace {

// The root's path is "", so its entries get no leading slash: "" and "a" give "a", then "a" and
// "b" give "a/b".
std::string joined(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

Expected<std::vector<std::string>> sortedNames(int folderFd, const std::string& relative) {
    auto names = sortedEntryNames(folderFd);
    // The inner error does not know where in the tree the folder lies, so its errno is put with
    // the path from the walk's root, "." standing for the root.
    if (!names) return unexpected(systemError(relative.empty() ? "." : relative, names.error().systemCode));
    return names;
}

}  // namespace

// The entry borrows `folderFd`, so its `parentFd` is valid only while the caller keeps that folder
// open.
Expected<std::optional<TreeEntry>> treeEntryAt(int folderFd, const std::string& relative, const std::string& name,
                                               const FileStatus& folder, WalkFlags flags) {
    TreeEntry entry{joined(relative, name), name, folderFd, {}};
    auto status = statAt(folderFd, name, false);
    if (!status) {
        if (status.error().systemCode == ENOENT) return std::optional<TreeEntry>();
        return unexpected(systemError(entry.relative, status.error().systemCode));
    }
    entry.status = *status;
    // Only a folder can be entered, so the mount question, which may cost an extra open, is left
    // out for other entries and without `sameDevice`.
    if (status->isDirectory() && has(flags, WalkFlags::sameDevice)) {
        auto otherMount = isOtherMountAt(folderFd, folder, name, *status);
        if (!otherMount) return unexpected(systemError(entry.relative, otherMount.error().systemCode));
        entry.otherMount = *otherMount;
    }
    return std::optional<TreeEntry>(std::move(entry));
}

namespace {

// Hands each name of an open folder to `each` (which gives false to stop) in name order, or as
// the folder lists them with `asListed`. False when `each` stopped.
Expected<bool> forEachName(int folderFd, const std::string& relative, WalkFlags flags,
                           const std::function<Expected<bool>(const std::string&)>& each) {
    if (!has(flags, WalkFlags::asListed)) {
        for (const auto& name : VELMAR_TRY(sortedNames(folderFd, relative)))
            if (!VELMAR_TRY(each(name))) return false;
        return true;
    }
    // The stream lives on while `each` descends, so every level being walked holds one more
    // descriptor and a 32 KiB buffer: 8 MiB at a depth of 256.
    auto stream = FolderStream::open(folderFd);
    if (!stream) return unexpected(systemError(relative.empty() ? "." : relative, stream.error().systemCode));
    for (;;) {
        auto entry = stream->next();
        if (!entry) return unexpected(systemError(relative.empty() ? "." : relative, entry.error().systemCode));
        if (!*entry) return true;
        if (!VELMAR_TRY(each((*entry)->name))) return false;
    }
}

// Visits the contents of an open folder. False when the visitor stopped the walk.
// `folder` is the status of the folder listed.
Expected<bool> visitContents(int folderFd, const std::string& relative, const FileStatus& folder, WalkFlags flags,
                             const TreeVisitor& visitor, int depth, int maximumDepth) {
    // The root's contents are depth 1. With a maximum of 2, "a/b" is still visited, but going into
    // it would be depth 3 and fails before it is listed, even if it is empty.
    if (depth > maximumDepth) return unexpected(systemError(relative, ELOOP));
    return forEachName(folderFd, relative, flags, [&](const std::string& name) -> Expected<bool> {
        auto met = VELMAR_TRY(treeEntryAt(folderFd, relative, name, folder, flags));
        if (!met) return true;  // gone meanwhile
        TreeEntry& entry = *met;
        const bool isFolder = entry.status.isDirectory();
        const bool foreign = entry.otherMount;
        // In the default order the visitor decides before the descent. Returning true from this
        // lambda means going on with the next name, so `skip` leaves out one folder and not its
        // siblings.
        if (!has(flags, WalkFlags::contentsFirst)) {
            auto visit = VELMAR_TRY(visitor(entry));
            if (visit == Visit::stop) return false;
            if (visit == Visit::skip || !isFolder || foreign) return true;
        } else if (foreign) {
            // A folder of another mount is still shown to the visitor, without its contents. Here
            // `skip` and `enter` come to the same, since nothing is left to enter.
            return VELMAR_TRY(visitor(entry)) != Visit::stop;
        }
        if (isFolder) {
            // The name may have changed since its status was taken. A link put in its place is not
            // followed, and a folder that vanished in between ends the walk with an error, unlike
            // one already gone at `treeEntryAt`.
            auto child = openFolderAt(folderFd, name);
            if (!child) return unexpected(systemError(entry.relative, child.error().systemCode));
            auto walked =
                visitContents(child->get(), entry.relative, entry.status, flags, visitor, depth + 1, maximumDepth);
            // Passes on both an error and a false, so that a stop deep in the tree ends every
            // level above it.
            if (!walked || !*walked) return walked;
        }
        if (has(flags, WalkFlags::contentsFirst)) return VELMAR_TRY(visitor(entry)) != Visit::stop;
        return true;
    });
}

}  // namespace

// The root has no parent in the walk, so it is handled here and not by `visitContents`. A root
// that is no folder is visited alone, in either order.
Expected<bool> visitTree(int rootFd, WalkFlags flags, const TreeVisitor& visitor, int maximumDepth) {
    const auto root = VELMAR_TRY(statFd(rootFd));
    TreeEntry entry{"", "", rootFd, root};
    if (!has(flags, WalkFlags::contentsFirst)) {
        auto visit = VELMAR_TRY(visitor(entry));
        if (visit == Visit::stop) return false;
        if (visit == Visit::skip || !root.isDirectory()) return true;
    }
    if (root.isDirectory()) {
        auto walked = visitContents(rootFd, "", root, flags, visitor, 1, maximumDepth);
        if (!walked || !*walked) return walked;
    }
    if (has(flags, WalkFlags::contentsFirst)) {
        auto visit = VELMAR_TRY(visitor(entry));
        if (visit == Visit::stop) return false;
    }
    return true;
}

Status checkRemovableTree(int rootFd, WalkFlags flags) {
    // `asListed` keeps a huge folder from filling memory, and the order does not matter to a yes
    // or no answer. `otherMount` is set only under `sameDevice`; without that flag, the walk tests
    // depth and whether each folder can be opened and listed.
    VELMAR_TRY(visitTree(rootFd, flags | WalkFlags::asListed, [](const TreeEntry& entry) -> Expected<Visit> {
        if (entry.otherMount) return unexpected(systemError(entry.relative, EXDEV));
        return Visit::enter;
    }));
    return {};
}

Status writeFileBeneath(int rootFd, std::string_view relative, const Bytes& contents, mode_t mode,
                        WriteDurability durability) {
    auto [folder, name] = splitRelative(relative);
    auto parent = openBeneath(rootFd, folder, O_RDONLY | O_DIRECTORY);
    if (!parent) return unexpected(systemError(std::string(relative), parent.error().systemCode));
    if (auto written = writeFileAtomicallyAt(parent->get(), name, contents, mode, std::nullopt, durability); !written)
        return unexpected(systemError(std::string(relative), written.error().systemCode));
    return {};
}

// Everything that can fail on the new contents happens under the temporary name, so until the
// rename a reader of `name` finds the old file, whole. An existing file's owner and mode are not
// carried over: they come from the arguments and the process.
Status writeFileAtomicallyAt(int folderFd, std::string_view name, const Bytes& contents, mode_t mode,
                             std::optional<FileOwner> owner, WriteDurability durability) {
    if (!isSingleComponent(name)) return unexpected(systemError(std::string(name), EINVAL));
    const std::string temporary = temporaryNameFor(name);
    // O_EXCL makes sure the file is new: an existing file or link under the temporary name makes
    // the open fail and is left untouched.
    UniqueFd fd(::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return unexpected(systemError(std::string(name), errno));
    // The errno comes in by value, so it survives the `unlinkat`, which may set its own. It must
    // not be used before the open succeeded, or it could remove somebody else's file.
    auto fail = [&](int errorNumber) -> Status {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return unexpected(systemError(std::string(name), errorNumber));
    };
    if (auto written = writeAll(fd.get(), contents); !written) return fail(written.error().systemCode);
    if (owner && ::fchown(fd.get(), owner->user, owner->group) != 0) return fail(errno);
    // The mode given to `openat` was cut by the umask, so it is set again in full. This follows
    // the change of owner because that can clear the set-user-ID and set-group-ID bits.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    // Before the rename, so that after a crash the name does not lead to a file whose contents
    // never reached the disk.
    if (durability == WriteDurability::flushed && ::fsync(fd.get()) != 0) return fail(errno);
    fd.reset();
    // Both names are in one folder, so the rename stays on one file system and replaces an
    // existing file in a single step. A folder under `name` makes it fail, and the temporary file
    // is removed.
    if (::renameat(folderFd, temporary.c_str(), folderFd, std::string(name).c_str()) != 0) return fail(errno);
    return {};
}

Expected<Bytes> readFileBeneath(int rootFd, std::string_view relative, std::uint64_t maximumSize) {
    // O_NONBLOCK: a FIFO under the name must not stall the reader.
    auto fd = VELMAR_TRY(openBeneath(rootFd, relative, O_RDONLY | O_NONBLOCK));
    return readOpenedFile(fd.get(), relative, maximumSize);
}

Expected<Bytes> readOpenedFile(int fd, std::string_view relative, std::uint64_t maximumSize) {
    auto status = VELMAR_TRY(statFd(fd));
    if (!status.isRegular()) return unexpected(systemError(std::string(relative), EINVAL));
    // Refuses a large file before reading anything. The limit goes to `readToEnd` as well, since
    // the file can grow after this status was taken.
    if (status.size > maximumSize) return unexpected(systemError(std::string(relative), EFBIG));
    int fileFlags = ::fcntl(fd, F_GETFL);
    // Flags set through fcntl belong to the open file description, so duplicates of this
    // descriptor see the change too. If the flags cannot be read, the step is skipped and the read
    // goes ahead.
    if (fileFlags >= 0) ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
    auto contents = readToEnd(fd, maximumSize);
    if (!contents) return unexpected(systemError(std::string(relative), contents.error().systemCode));
    return contents;
}

// "/proc/self/fd/7/a/b/" gives 7 and "a/b". Trailing slashes are removed so that `splitRelative`
// later finds "b" as the name and not an empty one. Whether the descriptor is really open is not
// tested here.
std::optional<DescriptorPath> parseDescriptorPath(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (!text.starts_with(descriptorFolder)) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(descriptorFolder.size());
    auto slash = rest.find('/');
    auto number = rest.substr(0, slash);
    DescriptorPath parsed;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed.fd);
    // The digits must fill the whole piece before the slash: "7x" stops early and "-1" parses but
    // is negative. Such a path counts as an ordinary one, not as an error.
    if (error != std::errc() || end != number.data() + number.size() || number.empty() || parsed.fd < 0)
        return std::nullopt;
    if (slash != std::string_view::npos) parsed.relative = std::string(rest.substr(slash + 1));
    while (parsed.relative.ends_with('/')) parsed.relative.pop_back();
    return parsed;
}

// Neither branch passes on a mode, so `flags` must not contain O_CREAT.
Expected<UniqueFd> openGivenPath(const std::filesystem::path& path, int flags) {
    if (auto anchored = parseDescriptorPath(path)) {
        auto opened = openBeneath(anchored->fd, anchored->relative, flags);
        if (!opened) return unexpected(systemError(path.string(), opened.error().systemCode));
        return opened;
    }
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return unexpected(systemError(path.string(), errno));
    return fd;
}

Expected<FileStatus> statGivenPath(const std::filesystem::path& path) {
    auto anchored = parseDescriptorPath(path);
    if (!anchored) return statPath(path);
    auto status = statBeneath(anchored->fd, anchored->relative);
    if (!status) return unexpected(systemError(path.string(), status.error().systemCode));
    // `statBeneath` treats a missing entry as a normal answer; here it becomes ENOENT, so that
    // callers have one kind of failure to handle.
    if (!*status) return unexpected(systemError(path.string(), ENOENT));
    return **status;
}

Expected<std::pair<UniqueFd, std::string>> openGivenParent(const std::filesystem::path& path) {
    if (auto anchored = parseDescriptorPath(path)) {
        auto [folder, name] = splitRelative(anchored->relative);
        // "/proc/self/fd/7" alone has an empty relative part and so no name below the descriptor,
        // which gives EINVAL.
        if (!isSingleComponent(name)) return unexpected(systemError(path.string(), EINVAL));
        auto parent = openBeneath(anchored->fd, folder, O_RDONLY | O_DIRECTORY);
        if (!parent) return unexpected(systemError(path.string(), parent.error().systemCode));
        return std::pair{std::move(*parent), name};
    }
    auto name = path.filename().string();
    auto folder = path.parent_path();
    // A bare name such as "file" has an empty parent path, which `open` would refuse, so the
    // working folder takes its place.
    if (folder.empty()) folder = ".";
    if (!isSingleComponent(name)) return unexpected(systemError(path.string(), EINVAL));
    // There is no O_NOFOLLOW here: links in the folder part of an ordinary path are followed,
    // whereas the anchored branch above follows none.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return unexpected(systemError(folder.string(), errno));
    return std::pair{std::move(fd), name};
}

}  // namespace velmar::fs
