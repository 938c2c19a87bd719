#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

// File operations on entries that someone else may change at any moment, shared by the clone
// engine and the uninstall engines: they work relative to open folder descriptors, take
// single path components only, never follow a link, and check an entry's identity again
// before they act on it. Failures are `Error`s with the errno; where a caller tells failures
// apart by the step they happened in, the step is given too. The engines turn both into
// their own failures.
namespace velmar::fs {

// What one status record says of an entry, compared again before a destructive step.
struct EntryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint16_t type = 0;         // mode & S_IFMT
    std::uint16_t permissions = 0;  // mode & 07777
    std::uint32_t userID = 0;
    std::uint32_t groupID = 0;
    std::uint32_t flags = 0;  // attribute flags (immutable, append-only, ...)
    std::int64_t size = 0;
    std::int64_t modificationSeconds = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;

    bool operator==(const EntryIdentity&) const = default;
    bool isDirectory() const;

    static EntryIdentity of(const FileStatus& status, std::uint64_t device);
};

// Folders compared leniently ignore size and times, which change as entries come and go.
bool identitiesMatch(const EntryIdentity& current, const EntryIdentity& recorded, bool lenientForDirectories);

// Maps the device number read for a path; the daemon passes the number through unchanged.
using DeviceNumberFunction = std::function<std::uint64_t(const std::filesystem::path&, std::uint64_t)>;
std::uint64_t unchangedDeviceNumber(const std::filesystem::path&, std::uint64_t device);

// realpath of the path.
Expected<std::filesystem::path> canonicalPath(const std::filesystem::path& path);

// A folder path opened from "/" one component at a time, with the identity of every component.
struct VerifiedFolderChain {
    std::filesystem::path url;            // canonical path
    std::vector<std::string> components;  // without the leading "/"
    std::vector<EntryIdentity> identities;
};

// Where a chain failed: resolving the path, a component that is no folder (ENOTDIR), one
// that differs from the recorded chain (ESTALE), or opening a component. `walked` is the
// path walked so far.
enum class ChainFailure { resolving, notAFolder, changed, opening };
struct ChainError {
    ChainFailure failure = ChainFailure::opening;
    std::filesystem::path walked;
    Error error;
};

Expected<VerifiedFolderChain, ChainError> openVerifiedFolderChain(const std::filesystem::path& path,
                                                                  const DeviceNumberFunction& deviceNumber);
// Opens the chain again and checks every component; gives the last folder's descriptor.
Expected<UniqueFd, ChainError> reopenVerifiedFolderChain(const VerifiedFolderChain& chain,
                                                         const DeviceNumberFunction& deviceNumber);

// --- Removal ------------------------------------------------------------------------------

// Where a removal failed.
enum class RemovalStep {
    naming,           // not a single component (EINVAL)
    opening,          // the folder could not be opened
    identifying,      // its status could not be read
    freezing,         // its write bits could not be cleared
    callback,         // a callback failed (its own error)
    inspectingEntry,  // an entry inside could not be looked at
    listing,          // the folder could not be listed
    removingEntry,    // an entry inside could not be removed
    changed,          // the name no longer refers to the folder opened (ESTALE)
    crossingDevice,   // a folder of another device (a mount point) was met: nothing in it is touched (EXDEV)
    nestingTooDeep,   // the tree goes deeper than `maximumTreeDepth` (ELOOP)
    removing,         // the emptied folder could not be removed
    unlinking,        // the entry, not a folder, could not be removed
    restoring,        // the frozen folder's mode could not be put back after a failure
};
struct RemovalError {
    RemovalStep step = RemovalStep::removing;
    std::string name;  // the entry it happened at
    Error error;
};

// A callback given the descriptor of the folder being removed; its failure stops the removal.
using FolderCallback = std::function<Expected<void, RemovalError>(int folderFd)>;

struct FolderRemoval {
    // Clear the folder's write bits first when running as root (restored on failure).
    bool freezesWrites = false;
    // Runs once the folder is open, before anything in it is removed.
    FolderCallback inspectOpened;
    // Runs before each attempt to remove the emptied folder.
    FolderCallback beforeRemovalAttempt;
};

// Removes a folder and everything in it through the descriptor it opened, so nothing outside
// the opened tree is touched even when the folder is moved meanwhile; the name is removed
// only while it still refers to that folder. Entries that appear meanwhile get up to three
// passes. The removal never enters another device: a folder on another device than its
// parent (a mount point) stops it before anything in that folder is touched. A tree deeper
// than `maximumTreeDepth` is refused before anything is removed; one that grows deeper
// meanwhile stops the removal where the bound is met.
Expected<void, RemovalError> removeFolderAt(int parentFd, std::string_view name, const FolderRemoval& removal = {});

// Removes a file, a link (never its target) or a whole folder; false when nothing was there.
Expected<bool, RemovalError> removeEntryAt(int parentFd, std::string_view name);

// Removes a folder only when it is empty; false when it is absent or not empty.
Expected<bool> removeEmptyFolderAt(int folderFd, std::string_view name);

// --- Reads, renames and moves -------------------------------------------------------------

// The bytes of a regular file named in an open folder, at most `maximumSize` (EFBIG beyond,
// EINVAL for anything but a regular file), opened without following a link or blocking.
Expected<Bytes> readFileAt(int folderFd, std::string_view name, std::uint64_t maximumSize);

// Device and inode of a child folder (ENOTDIR for anything else).
Expected<FileIdentity> folderIdentityAt(int folderFd, std::string_view name);

// One rename of `name` from one folder into another.
Status renameEntryAt(int sourceFd, std::string_view name, int destinationFd);

// Moves a child folder to another folder without replacing anything, checking its identity
// before and after (moved back when it changed: ESTALE).
Status moveVerifiedFolder(std::string_view name, FileIdentity expected, int sourceFd, int destinationFd);

// Renames within one folder, never replacing an existing entry (EEXIST).
Status renameWithoutReplacing(int folderFd, std::string_view oldName, std::string_view newName);

}  // namespace velmar::fs
