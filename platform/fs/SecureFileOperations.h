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
