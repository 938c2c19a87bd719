#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/FileOps.h"
#include "platform/fs/SecureFileOperations.h"
#include "platform/values/Expected.h"

// The one tree removal of the daemon's file work: plans, rollbacks, clone removal and its own
// removal all go through `removeTreeAt`. It works through the descriptor of every folder it
// opens, children first; every entry is looked at again by device and inode right before it
// goes, no link is ever followed, and no other mount is ever entered: a tree holding a mount
// point (of another device, or a bind mount of the same one) is refused before anything is
// removed, the error naming the mount point, and one that appears meanwhile stops the removal
// there. A tree deeper than `maximumTreeDepth` is refused before anything is removed; one that
// grows deeper meanwhile stops the removal where the bound is met.
namespace velmar::fs {

// Where a removal failed.
enum class RemovalStep {
    // What was asked.
    targetPath,      // a planned target that is no absolute path below "/" or has no last name
    outsideRoot,     // a planned target whose canonical parent lies outside the allowed root
    resolving,       // canonicalizing a planned target's parent or root failed (`chain`)
    openingChain,    // the folders above a planned target could not be opened (`chain`)
    reopeningChain,  // they could not be opened again or changed (`chain`)
    targetChanged,   // a planned target is not the entry recorded, or is a link
    naming,          // a name that is no single component (EINVAL)
    // The walk.
    identifying,          // the status of the entry asked for (or of its folder) could not be read
    inspecting,           // an entry's status could not be read
    opening,              // a folder could not be opened
    openingItem,          // a file or link of a plan could not be opened to be recorded
    reopening,            // an entry of a plan could not be opened again to be checked
    changedAfterOpening,  // what was opened is not what the name showed (ESTALE)
    unsupportedType,      // a FIFO, socket or device in a planned tree
    openingListing,       // a folder could not be listed
    listing,              // a listing failed part-way
    nodeChanged,          // an entry differs from what was recorded (ESTALE)
    typeChanged,          // an entry's type became one that cannot be removed
    changed,              // the name no longer refers to the folder emptied (ESTALE)
    crossingDevice,       // a mount point (another device, or a bind mount) was met: nothing in it is touched (EXDEV)
    nestingTooDeep,       // the tree goes deeper than `maximumTreeDepth` (ELOOP)
    freezing,             // the folder's write bits could not be cleared
    callback,             // a caller's callback failed (its own error)
    event,                // a planned removal's event handler failed (its own error)
    removingEntry,        // an entry inside could not be removed
    unlinking,            // the entry asked for, not a folder, could not be removed
    removing,             // an emptied folder could not be removed
    restoring,            // the frozen folder's mode could not be put back after a failure
};

// The one error of a removal: the step, the entry it happened at, the errno.
struct RemovalError {
    RemovalStep step = RemovalStep::removing;
    std::string name;             // the entry's last component
    std::filesystem::path path;   // the entry as the removal shows it (below the path it was given)
    Error error;                  // its text names `path`; with the errno where a call failed
    std::optional<ChainError> chain;  // for the chain steps
};

template <class T>
using RemovalResult = Expected<T, RemovalError>;

// The failure of `step` at `path`, with the errno it met.
Unexpected<RemovalError> failedRemoval(RemovalStep step, const std::filesystem::path& path, int errorNumber);

// The entry names of an open folder, sorted: the order every removal goes in.
RemovalResult<std::vector<std::string>> sortedEntryNames(int folderFd, const std::filesystem::path& path);

// A callback given the descriptor of the folder being removed; its failure stops the removal.
using FolderCallback = std::function<RemovalResult<void>(int folderFd)>;

// An entry the removal is about to remove, as it sees it now.
struct RemovalCandidate {
    const std::filesystem::path& path;  // as in `RemovalError::path`
    const FileStatus& status;           // not following a link
};

// What a check of an entry decides: remove it (a folder: go into it), or leave it.
enum class RemovalVerdict { remove, keep };

// How a removal goes; the defaults remove whatever is there.
struct TreeRemoval {
    // The entry asked for must be a folder: a missing one, or anything else, fails at
    // `opening`. Without it a missing entry is no error (false), and a file or a link (never
    // its target) is removed itself.
    bool folderOnly = false;
    // Clear the top folder's write bits first when running as root (restored on failure).
    bool freezesWrites = false;
    // Measure the whole tree for depth and mount points before anything goes; a caller that
    // did so already (a plan's snapshot) leaves it out.
    bool measuresFirst = true;
    // Runs once the top folder is open, before anything in it is removed.
    FolderCallback inspectOpened;
    // Runs before each attempt to remove the emptied top folder.
    FolderCallback beforeRemovalAttempt;
    // Sees every entry right before it goes (a folder before it is entered and again before
    // it is removed); may keep it, or refuse it with its own error.
    std::function<RemovalResult<RemovalVerdict>(const RemovalCandidate&)> checkEntry;
    // Runs before any emptied folder is removed, given the descriptor of the folder holding it.
    std::function<RemovalResult<void>(int parentFd, const std::filesystem::path& path)> beforeFolderRemoval;
    // Whether a folder, emptied of what goes, stays: it holds what the removal keeps.
    std::function<bool(const std::filesystem::path& path)> keepsEmptiedFolder;
    // The path the entry asked for is shown as in errors; its name when empty.
    std::filesystem::path shown;
};

// Removes `name` below an open folder: a file or link itself, or a folder with everything in
// it, as `removal` says. Entries that appear meanwhile get up to three passes; the top folder
// goes only while its name still refers to the folder that was emptied. False when nothing
// was there.
RemovalResult<bool> removeTreeAt(int parentFd, std::string_view name, const TreeRemoval& removal = {});

// Removes `relative` below an open folder as `removeTreeAt` does, the folder holding it found
// without following any link.
RemovalResult<bool> removeTreeBeneath(int rootFd, std::string_view relative);

// A folder and everything in it (`folderOnly`), the top folder's callbacks as given.
struct FolderRemoval {
    bool freezesWrites = false;
    FolderCallback inspectOpened;
    FolderCallback beforeRemovalAttempt;
};
RemovalResult<void> removeFolderAt(int parentFd, std::string_view name, const FolderRemoval& removal = {});

// Removes a folder only when it is empty; false when it is absent or not empty.
Expected<bool> removeEmptyFolderAt(int folderFd, std::string_view name);

}  // namespace velmar::fs
