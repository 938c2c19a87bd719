/*
 * Removes files and folder trees, working from open folder descriptors and single entry names. A
 * removal starts in removeTop, which unlinks a plain entry itself and hands a folder to
 * removeFolder. That opens and checks the folder, then emptyAndRemove has removeContents clear it,
 * which calls removeFolder again for subfolders, so a tree goes from the leaves up. The caller's
 * TreeRemoval steers this through optional hooks and flags, some consulted for the top folder
 * alone. The first failure ends the removal and names its step and path; entries already gone are
 * not brought back.
 */
#include "platform/fs/TreeRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::fs {

namespace {

namespace fsys = std::filesystem;

constexpr int folderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

// Entries that appear in a folder while it is emptied get this many passes.
constexpr int passes = 3;

Unexpected<RemovalError> failed(RemovalStep step, const fsys::path& path, int errorNumber) {
    return failedRemoval(step, path, errorNumber);
}

// One removal under way.
class TreeRemover {
public:
    explicit TreeRemover(const TreeRemoval& removal) : removal_(removal) {}

    // False means that the entry was absent or checkEntry kept it. True means that the removal ran
    // to its end, which includes an entry that vanished before unlinkat and a folder that
    // emptyAndRemove left in place on a hook's word.
    RemovalResult<bool> removeTop(int parentFd, std::string_view name) {
        const fsys::path shown = removal_.shown.empty() ? fsys::path(std::string(name)) : removal_.shown;
        if (!isSingleComponent(name)) return failed(RemovalStep::naming, std::string(name), EINVAL);
        const std::string entry(name);
        auto status = statAt(parentFd, entry, false);
        if (!status) {
            const int errorNumber = status.error().systemCode;
            if (errorNumber != ENOENT) return failed(RemovalStep::identifying, shown, errorNumber);
            // An absent entry is a plain false for a tree removal, but with folderOnly the folder
            // has to exist, so the same ENOENT becomes a failure.
            if (!removal_.folderOnly) return false;
            return failed(RemovalStep::opening, shown, ENOENT);
        }
        if (VELMAR_TRY(verdictFor(shown, *status)) == RemovalVerdict::keep) return false;
        if (!status->isDirectory() && !removal_.folderOnly) {
            // Flag 0: a link goes itself, never what it points to.
            if (::unlinkat(parentFd, entry.c_str(), 0) != 0 && errno != ENOENT)
                return failed(RemovalStep::unlinking, shown, errno);
            return true;
        }
        // The parent's status is needed by removeFolder to tell whether the folder lies on another
        // mount. Deeper levels pass on the status they already hold instead.
        auto parent = statFd(parentFd);
        if (!parent) return failed(RemovalStep::identifying, shown.parent_path(), parent.error().systemCode);
        VELMAR_TRY(removeFolder(parentFd, *parent, entry, shown, *status, 0));
        return true;
    }

private:
    // Without a checkEntry hook everything is removed. Folders are put to the hook twice: before
    // they are entered, and again in emptyAndRemove once emptied.
    RemovalResult<RemovalVerdict> verdictFor(const fsys::path& path, const FileStatus& status) const {
        if (!removal_.checkEntry) return RemovalVerdict::remove;
        return removal_.checkEntry(RemovalCandidate{path, status});
    }

    // `seen` is the folder's status as its name showed it; `parent` that of `parentFd`.
    RemovalResult<void> removeFolder(int parentFd, const FileStatus& parent, const std::string& name,
                                     const fsys::path& path, const FileStatus& seen, int depth) {
        const bool top = depth == 0;
        // Its contents would lie deeper than any walk goes (as `visitTree` counts).
        if (depth >= maximumTreeDepth) return failed(RemovalStep::nestingTooDeep, path, ELOOP);
        auto opened = openFolderAt(parentFd, name);
        if (!opened) return failed(RemovalStep::opening, path, opened.error().systemCode);
        const int fd = opened->get();
        auto folder = statFd(fd);
        if (!folder) return failed(RemovalStep::identifying, path, folder.error().systemCode);
        // The verdict was given on the status seen by name. Comparing identities ensures that the
        // folder now open is that same one and not another moved to the name in between.
        if (identityOf(*folder) != identityOf(seen)) return failed(RemovalStep::changedAfterOpening, path, ESTALE);
        // A mount point (of another device, or a bind mount of the same one) is never entered.
        auto otherMount = isOtherMount(parentFd, parent, fd, *folder);
        if (!otherMount) return failed(RemovalStep::identifying, path, otherMount.error().systemCode);
        if (*otherMount) return failed(RemovalStep::crossingDevice, path, EXDEV);
        // This must come before the freeze and the emptying, so that a refusal leaves the tree
        // untouched. The walk covers the whole tree, so subfolders need no measuring of their own.
        if (top && removal_.measuresFirst) VELMAR_TRY(measure(fd, path));

        std::optional<mode_t> keptMode;
        // Without write bits, ordinary users cannot add names to the top folder while it is
        // emptied: 0775 & 07555 gives 0555. This is limited to root, which may still delete there;
        // another owner would shut itself out.
        if (top && removal_.freezesWrites && ::geteuid() == 0) {
            const mode_t mode = folder->mode & 07777;
            if (::fchmod(fd, mode & 07555) != 0) return failed(RemovalStep::freezing, path, errno);
            // Set only once fchmod has succeeded, so the restore below never touches a mode that
            // was not changed.
            keptMode = mode;
        }
        // The result is held instead of returned at once, so that a failed inspection or emptying
        // still passes the restore below. If the restore fails too, its error replaces the first
        // one.
        RemovalResult<void> result;
        if (top && removal_.inspectOpened) result = removal_.inspectOpened(fd);
        if (result) result = emptyAndRemove(parentFd, name, path, fd, *folder, depth);
        if (!result && keptMode && ::fchmod(fd, *keptMode) != 0) return failed(RemovalStep::restoring, path, errno);
        return result;
    }

    // The whole tree is measured and searched for mount points before anything in it goes;
    // any other failure of that walk is left for the removal itself to meet and report.
    RemovalResult<void> measure(int folderFd, const fsys::path& path) const {
        auto fits = checkRemovableTree(folderFd);
        if (fits) return {};
        const int errorNumber = fits.error().systemCode;
        if (errorNumber == ELOOP) return failed(RemovalStep::nestingTooDeep, path, ELOOP);
        if (errorNumber == EXDEV) {
            // The walk's message starts with the path inside the tree: from "a/b: reason" the part
            // "a/b" is taken and appended to `path`. Searching from the end keeps a path that
            // itself contains ": " whole.
            const auto& message = fits.error().message;
            return failed(RemovalStep::crossingDevice, path / message.substr(0, message.rfind(": ")), EXDEV);
        }
        return {};
    }

    RemovalResult<void> emptyAndRemove(int parentFd, const std::string& name, const fsys::path& path, int folderFd,
                                       const FileStatus& folder, int depth) {
        const bool top = depth == 0;
        // With three passes, ENOTEMPTY on the first or second starts another; on the third it is
        // reported. The hooks below run again in each pass, so they must bear repeated calls.
        for (int pass = 0; pass < passes; ++pass) {
            VELMAR_TRY(removeContents(folderFd, folder, path, depth));
            if (top && removal_.beforeRemovalAttempt) VELMAR_TRY(removal_.beforeRemovalAttempt(folderFd));
            if (removal_.beforeFolderRemoval) VELMAR_TRY(removal_.beforeFolderRemoval(parentFd, path));
            // Only the folder that was emptied goes, never one put in its place meanwhile.
            auto current = statAt(parentFd, name, false);
            if (!current || identityOf(*current) != identityOf(folder) || !current->isDirectory())
                return failed(RemovalStep::changed, path, ESTALE);
            // Asked again with the fresh status. If checkEntry kept something inside, this folder
            // must be kept too, here or by keepsEmptiedFolder; otherwise unlinkat meets ENOTEMPTY
            // until the passes run out.
            if (VELMAR_TRY(verdictFor(path, *current)) == RemovalVerdict::keep) return {};
            if (removal_.keepsEmptiedFolder && removal_.keepsEmptiedFolder(path)) return {};
            if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) return {};
            const int errorNumber = errno;
            if (errorNumber == ENOTEMPTY && pass + 1 < passes) continue;
            // No longer a folder: swapped since the check just above.
            if (errorNumber == ENOTDIR) return failed(RemovalStep::changed, path, ESTALE);
            return failed(RemovalStep::removing, path, errorNumber);
        }
        return {};
    }

    // The entries go as the folder lists them, read a buffer at a time: a folder of any number of
    // names costs the removal no more memory. What the listing passes over as entries go is met
    // by the next pass.
    RemovalResult<void> removeContents(int folderFd, const FileStatus& folder, const fsys::path& path, int depth) {
        auto stream = FolderStream::open(folderFd);
        if (!stream) return failedRemoval(RemovalStep::openingListing, path, stream.error().systemCode);
        for (;;) {
            auto listed = stream->next();
            if (!listed) return failedRemoval(RemovalStep::listing, path, listed.error().systemCode);
            if (!*listed) return {};
            const std::string name = std::move((*listed)->name);
            const auto child = path / name;
            auto status = statAt(folderFd, name, false);
            if (!status) {
                if (status.error().systemCode == ENOENT) continue;  // gone meanwhile
                return failed(RemovalStep::inspecting, child, status.error().systemCode);
            }
            // A kept entry is skipped and its siblings still go; a kept folder is not entered at
            // all.
            if (VELMAR_TRY(verdictFor(child, *status)) == RemovalVerdict::keep) continue;
            if (status->isDirectory()) {
                // The status just taken becomes `seen` in the call. Each level keeps its own
                // folder open until its contents are done, so open descriptors grow with depth.
                VELMAR_TRY(removeFolder(folderFd, folder, name, child, *status, depth + 1));
            } else if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) {
                return failed(RemovalStep::removingEntry, child, errno);
            }
        }
    }

    // Held by reference, so the options must outlive the remover; removeTreeAt builds and uses it
    // within one expression.
    const TreeRemoval& removal_;
};

}  // namespace

// The error carries the last component as well as the full path: "/srv/a" also gives "a", while a
// path ending in a slash gives an empty name.
Unexpected<RemovalError> failedRemoval(RemovalStep step, const fsys::path& path, int errorNumber) {
    return unexpected(
        RemovalError{step, path.filename().string(), path, systemError(path.string(), errorNumber), std::nullopt});
}

RemovalResult<std::vector<std::string>> sortedEntryNames(int folderFd, const fsys::path& path) {
    auto stream = FolderStream::open(folderFd);
    if (!stream) return failedRemoval(RemovalStep::openingListing, path, stream.error().systemCode);
    std::vector<std::string> names;
    for (;;) {
        auto entry = stream->next();
        if (!entry) return failedRemoval(RemovalStep::listing, path, entry.error().systemCode);
        if (!*entry) break;
        names.push_back(std::move((*entry)->name));
    }
    // Plain byte order, whatever the locale: "B" comes before "a", and "10" before "9".
    std::sort(names.begin(), names.end());
    return names;
}

RemovalResult<bool> removeTreeAt(int parentFd, std::string_view name, const TreeRemoval& removal) {
    return TreeRemover(removal).removeTop(parentFd, name);
}

RemovalResult<bool> removeTreeBeneath(int rootFd, std::string_view relative) {
    auto [folder, name] = splitRelative(relative);
    auto parent = openBeneath(rootFd, folder, O_RDONLY | O_DIRECTORY);
    if (!parent) {
        // If the folder that would hold the entry is missing, the entry is too, so this counts as
        // nothing to remove.
        if (parent.error().systemCode == ENOENT) return false;
        return failed(RemovalStep::opening, folder, parent.error().systemCode);
    }
    TreeRemoval removal;
    // Failures then show the whole relative path, not just the last component passed as the name.
    removal.shown = std::string(relative);
    return removeTreeAt(parent->get(), name, removal);
}

RemovalResult<void> removeFolderAt(int parentFd, std::string_view name, const FolderRemoval& removal) {
    TreeRemoval tree;
    tree.folderOnly = true;
    tree.freezesWrites = removal.freezesWrites;
    tree.inspectOpened = removal.inspectOpened;
    tree.beforeRemovalAttempt = removal.beforeRemovalAttempt;
    // The bool can be dropped: with folderOnly set and no checkEntry, removeTop has no way to
    // return false, so an absent folder arrives here as an error.
    VELMAR_TRY(removeTreeAt(parentFd, name, tree));
    return {};
}

Expected<bool> removeEmptyFolderAt(int folderFd, std::string_view name) {
    if (!isSingleComponent(name)) return unexpected(systemError(std::string(name), EINVAL));
    if (::unlinkat(folderFd, std::string(name).c_str(), AT_REMOVEDIR) == 0) return true;
    // The kernel itself refuses a folder that still has entries, so no listing is needed
    // beforehand. Absent and not empty both give false; other errors, such as ENOTDIR for a file,
    // are failures.
    if (errno == ENOENT || errno == ENOTEMPTY) return false;
    return unexpected(systemError(std::string(name), errno));
}

}  // namespace velmar::fs
