#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

// File work below folders that someone else may change at any moment: every folder is
// reached once, by a walk that opens one component at a time without following a link, and
// from then on only through its descriptor. Failures are `Error`s with the errno (and the
// path walked so far as text); callers turn them into their own messages. Descriptors handed
// in are never closed; descriptors handed out belong to the caller.
namespace velmar::fs {

// How a walk treats what it meets; combine with |.
enum class WalkFlags : unsigned {
    none = 0,
    // A missing folder on the way is made (mode 0700) instead of failing with ENOENT.
    createMissing = 1u << 0,
    // Every folder opened must belong to root and be unwritable by group and others (EPERM).
    rootOwnedOnly = 1u << 1,
    // A folder on another device than the walk's start is refused (EXDEV): no mount point is
    // crossed. Tree walks leave such a folder out instead of entering it, and there the folder
    // of another mount of the same device (a bind mount) as well.
    sameDevice = 1u << 2,
    // Tree walks: a folder's contents are visited after the folder itself (the default), or,
    // with this flag, before it (removal order).
    contentsFirst = 1u << 3,
    // openBeneath: links on the way, the last one included, are followed as long as they stay
    // beneath the starting folder (an absolute link or one climbing out fails with EXDEV);
    // without it any link fails (ELOOP).
    linksBeneath = 1u << 4,
    // A folder on another mount than the folder before it (a bind mount of the same device
    // included) is refused (EXDEV).
    sameMount = 1u << 5,
    // A link met on the way fails with ELOOP; without it the kernel's ENOTDIR stands, as for
    // anything else that is no folder.
    namesLinks = 1u << 6,
    // Tree walks: a folder's entries are visited as the folder lists them, read a buffer at a
    // time, so that a folder of any number of names costs the walk no more memory; without it
    // they come in name order, every name of the folder read first.
    asListed = 1u << 7,
};

constexpr WalkFlags operator|(WalkFlags a, WalkFlags b) {
    return static_cast<WalkFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(WalkFlags flags, WalkFlags flag) {
    return (static_cast<unsigned>(flags) & static_cast<unsigned>(flag)) != 0;
}

// A single path component: not empty, not "." or "..", no "/" and no NUL.
bool isSingleComponent(std::string_view name);

// "/proc/self/fd/N" and, with a relative path, "/proc/self/fd/N/relative": a folder held
// open, named for a program that inherits the descriptor.
std::string descriptorPath(int fd, std::string_view relative = {});

// One folder below an open one, never through a link (ENOTDIR/ELOOP for a link, EINVAL for
// a name that is not a single component).
Expected<UniqueFd> openFolderAt(int parentFd, std::string_view name);

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS: `relative` may
// name several steps, none of them a link, none leaving the folder. O_CLOEXEC and O_NOFOLLOW
// are always added; an empty path or "." opens the folder again. Of the walk flags,
// `sameDevice` (RESOLVE_NO_XDEV) and `linksBeneath` apply.
Expected<UniqueFd> openBeneath(int rootFd, std::string_view relative, int flags, mode_t mode = 0,
                               WalkFlags walkFlags = WalkFlags::none);

// Whether `relative` leads to something beneath an open folder, links followed only while
// they stay beneath it: a link leading out of the folder leads nowhere.
bool leadsToEntryBeneath(int rootFd, std::string_view relative);

// The status of an entry below an open folder, none when it (or a folder on the way) is
// missing. The entry itself is not followed.
Expected<std::optional<FileStatus>> statBeneath(int rootFd, std::string_view relative);

// What the walk saw of one folder on its way.
struct WalkStep {
    const std::string& name;
    const std::filesystem::path& walked;  // the path so far, for messages
    const FileStatus& status;
    bool made = false;  // created by this walk
    int fd = -1;        // the folder, open
};

// Where a walk failed: making a missing folder, opening one, or in the checks of a folder
// opened (the flags' or `eachStep`'s).
enum class WalkFailure { making, opening, checking };

// Who a folder made by a walk belongs to.
struct FileOwner {
    uid_t user = 0;
    gid_t group = 0;
};

// How `chaseFolders` goes. Of the flags, `createMissing`, `rootOwnedOnly`, `sameDevice`
// (against the starting folder), `sameMount` and `namesLinks` apply.
struct FolderChase {
    FolderChase(WalkFlags flags = WalkFlags::none, mode_t createMode = 0700) : flags(flags), createMode(createMode) {}

    WalkFlags flags;
    // The mode of a folder made for `createMissing`, and its owner when given (set before the
    // walk goes on into it).
    mode_t createMode;
    std::optional<FileOwner> createOwner;
    // The starting folder's path, for the walked text of errors.
    std::filesystem::path shown;
    // Sees every folder opened and may refuse it.
    std::function<Status(const WalkStep&)> eachStep;
};

// Where and why a chase stopped: the step, the component, and an `Error` whose text is the
// path walked so far.
struct ChaseError {
    WalkFailure failure = WalkFailure::opening;
    std::string component;
    Error error;
};

// The one walker below a pinned folder: opens `components` one at a time from `baseFd`, each
// folder with O_NOFOLLOW | O_DIRECTORY below the one before, as `chase` says. No component may
// be empty, "." or ".." (EINVAL). Gives the last folder open (a new descriptor for `baseFd`
// when there is no component).
Expected<UniqueFd, ChaseError> chaseFolders(int baseFd, const std::vector<std::string>& components,
                                            const FolderChase& chase = {});

// The same for a relative path, its components split at "/" (empty ones skipped).
Expected<UniqueFd, ChaseError> chaseFolders(int baseFd, std::string_view relative, const FolderChase& chase = {});

// `chaseFolders` with the error's step handed back through `failedAt`.
Expected<UniqueFd> walkFolders(int baseFd, const std::filesystem::path& shown, const std::vector<std::string>& components,
                               WalkFlags flags, const std::function<Status(const WalkStep&)>& eachStep = {},
                               WalkFailure* failedAt = nullptr);

// The entries of an open folder, without "." and ".." and in the system's order; the folder's
// descriptor stays open and where it was.
Expected<std::vector<FolderEntry>> listFolder(int folderFd);

// The names of an open folder's entries, sorted.
Expected<std::vector<std::string>> sortedEntryNames(int folderFd);

// Opens an absolute path from "/" one component at a time, never through a link, every
// folder on the way checked as `flags` say (see `walkFolders`); the last component is opened
// with `openFlags` and O_NOFOLLOW.
Expected<UniqueFd> openFromRoot(const std::filesystem::path& path, int openFlags, WalkFlags flags);

// A directory stream over a duplicate of an open folder's descriptor, closed by its owner.
// It reads the entries with getdents64 itself: a C library directory stream checks and sets
// the descriptor's flags first, three calls more for every folder a walk lists.
class FolderStream {
public:
    static Expected<FolderStream> open(int folderFd);
    FolderStream(FolderStream&&) noexcept = default;
    FolderStream& operator=(FolderStream&&) = delete;
    FolderStream(const FolderStream&) = delete;
    ~FolderStream() = default;

    // The next entry, skipping "." and ".."; none at the end.
    Expected<std::optional<FolderEntry>> next();

private:
    explicit FolderStream(UniqueFd fd);
    UniqueFd fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;
};

// Whether a folder lies on another mount than the folder holding it (`parent`): another
// device, another mount identifier, or, where statx tells no mount identifier, another mount
// as the descriptor's information in /proc gives it, and failing that a ".." that is not the
// parent. `childFd` is the folder, opened; `child` its status; the parent likewise.
Expected<bool> isOtherMount(int parentFd, const FileStatus& parent, int childFd, const FileStatus& child);

// The same for a folder met by `name` in the open folder `parentFd`, opened only where the
// fallback needs it.
Expected<bool> isOtherMountAt(int parentFd, const FileStatus& parent, std::string_view name, const FileStatus& child);

// How deep a walk over a tree goes below its top. Each level holds a descriptor and a stack
// frame while it is walked, and the trees walked belong to users who can nest folders without
// end, so every tree walk, copy and removal refuses a deeper tree (ELOOP) instead of following
// it.
inline constexpr int maximumTreeDepth = 256;

// One entry met by a tree walk.
struct TreeEntry {
    std::string relative;  // from the walk's root, "" for the root itself
    std::string name;      // the last component ("" for the root)
    int parentFd = -1;     // the folder holding it (the root's own descriptor for the root)
    FileStatus status;     // not following a link
    // With `sameDevice`: a folder of another mount (a mount point), visited but never entered.
    bool otherMount = false;
};

// The entry `name` of the folder `folderFd` (at `relative` from the walk's root, its status
// `folder`) as a tree walk meets it: its status, and with `sameDevice`, for a folder, whether
// it lies on another mount. None when it is gone meanwhile.
Expected<std::optional<TreeEntry>> treeEntryAt(int folderFd, const std::string& relative, const std::string& name,
                                               const FileStatus& folder, WalkFlags flags);

// What the visitor wants next: to go into a folder, to leave it out, or to stop the walk.
enum class Visit { enter, skip, stop };

using TreeVisitor = std::function<Expected<Visit>(const TreeEntry&)>;

// Visits the root folder and everything below it, depth first, entries of a folder in name
// order (as listed with `asListed`), without following any link. With `sameDevice` a folder of another device is
// (or of another mount of the same device) is visited but never entered.
// Gives false when the visitor stopped the walk. A folder whose contents lie deeper than
// `maximumDepth` below the root ends the walk with ELOOP.
Expected<bool> visitTree(int rootFd, WalkFlags flags, const TreeVisitor& visitor, int maximumDepth = maximumTreeDepth);

// Whether an open folder's tree may be removed, walked as `visitTree` walks it (`asListed`): it
// stays within `maximumTreeDepth` (ELOOP otherwise) and, with `sameDevice`, holds no mount point
// (EXDEV, the error naming the first one met). Removals ask before they remove anything.
Status checkRemovableTree(int rootFd, WalkFlags flags = WalkFlags::sameDevice);

// Writes a file into an open folder: a temporary file beside it, flushed (unless `durability`
// says otherwise), then renamed over `name` (which may be a link: the link is replaced, never
// followed). With an owner, the file is given to it before it takes the name, so nobody else
// ever sees it under that name.
Status writeFileAtomicallyAt(int folderFd, std::string_view name, const Bytes& contents, mode_t mode,
                             std::optional<FileOwner> owner = std::nullopt,
                             WriteDurability durability = WriteDurability::flushed);

// The same for `relative` below an open folder, the folder holding it found without
// following any link.
Status writeFileBeneath(int rootFd, std::string_view relative, const Bytes& contents, mode_t mode,
                        WriteDurability durability = WriteDurability::flushed);

// The bytes of a regular file below an open folder (FIFOs and devices refused with EINVAL,
// larger files with EFBIG), opened without following any link.
Expected<Bytes> readFileBeneath(int rootFd, std::string_view relative, std::uint64_t maximumSize);
// The same for a file opened already (O_NONBLOCK, which it clears once the file proved
// regular); `relative` names it in errors. For callers that tell the open from the read.
Expected<Bytes> readOpenedFile(int fd, std::string_view relative, std::uint64_t maximumSize);

// The folder and last component of a relative path ("a/b/c" -> "a/b", "c").
std::pair<std::string, std::string> splitRelative(std::string_view relative);

// The descriptor a program was handed as "/proc/self/fd/N/rest": N, and "rest" ("" for none).
struct DescriptorPath {
    int fd = -1;
    std::string relative;
};
std::optional<DescriptorPath> parseDescriptorPath(const std::filesystem::path& path);

// Opens a path a program was given. "/proc/self/fd/N/rest" is resolved beneath the inherited
// descriptor N without following any link (and "/proc/self/fd/N" alone is N itself, opened
// anew); any other path is opened as it is given, its last component not followed.
Expected<UniqueFd> openGivenPath(const std::filesystem::path& path, int flags);

// The status of a given path: beneath the descriptor for "/proc/self/fd/N/rest" (N itself
// for "/proc/self/fd/N"), else as `statPath` gives it; a final link is never followed.
Expected<FileStatus> statGivenPath(const std::filesystem::path& path);

// The folder that holds a given path, opened as `openGivenPath` does, and the last component.
Expected<std::pair<UniqueFd, std::string>> openGivenParent(const std::filesystem::path& path);

}  // namespace velmar::fs
