#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/protocol/Failures.h"
#include "helper/shared/EngineResult.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/SecureFileOperations.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

// The secure file operations of platform/fs as the daemon's engines report them: each
// failure becomes the engine's failure with its message. Descriptors they return belong to
// the caller; descriptors they are given are never closed.
namespace velmar::helper::SecureFileOperations {

using protocol::HelperFailure;

// The engines' result, under the name these operations have always used.
template <class T>
using Result = EngineResult<T>;

// Largest manifest or operation marker the clone engine reads.
inline constexpr std::uint64_t managementFileMaximumSize = 16'777'216;

// Not empty, not "." or "..", no "/" and no NUL (which would cut the name short in a call).
bool isValidComponentName(std::string_view name);

// A removal that met a folder of another device (a mount point).
inline constexpr char crossedDeviceMessage[] = "卸载目标跨越了未授权设备边界。";

// `unsupportedStructure` with the message and, as detail, the detail and the system's text
// for the error number joined by ": ". The first form reads errno itself, so call it right
// after the failed call.
HelperFailure posixFailure(std::string_view message, std::optional<std::string_view> detail = std::nullopt);
HelperFailure posixFailure(std::string_view message, std::optional<std::string_view> detail, int errorNumber);

// `unsupportedStructure` with the message and, as detail, the path and why: its folders are
// nested deeper than any walk of the daemon goes.
HelperFailure nestingFailure(std::string_view message, std::string_view path);

// `invalidRequest` for a bad name or path or a changed identity, with the offending name or
// path as detail.
HelperFailure validationFailure(std::string_view message, std::optional<std::string_view> detail);
// `unsupportedStructure` with the detail as it is given (no system text).
HelperFailure structureFailure(std::string_view message, std::optional<std::string> detail);

// `diskAccessPermissionRequired` for EPERM and EACCES, else `unsupportedStructure`; the
// detail is the system's text alone.
HelperFailure directoryReadFailure(std::string_view message, int errorNumber);

// A child folder, opened read-only without following a link.
Result<fs::UniqueFd> openChildDirectory(std::string_view name, int parentFd);

// Every name in the folder except "." and "..", in the system's order.
Result<std::vector<std::string>> directoryEntryNames(int directoryFd);

// Visits names while both callbacks agree; true when the end of the folder was reached.
Result<bool> forEachDirectoryEntry(int directoryFd, const std::function<bool()>& shouldContinue,
                                   const std::function<bool(const std::string&)>& visitor);

// realpath of the path.
Result<std::filesystem::path> canonicalURL(const std::filesystem::path& path);

// What one status record says of an entry, compared again before a destructive step.
using UninstallIdentity = fs::EntryIdentity;
using fs::identitiesMatch;

// Maps the device number read for a path; the daemon passes the number through unchanged.
using fs::DeviceNumberFunction;
using fs::unchangedDeviceNumber;

// A folder path opened from "/" one component at a time, with the identity of every component.
using VerifiedDirectoryChain = fs::VerifiedFolderChain;

// The failure of a chain that could not be opened, or opened again and checked.
enum class ChainUse { opening, reopening };
HelperFailure chainFailure(const fs::ChainError& failed, ChainUse use);

Result<VerifiedDirectoryChain> openVerifiedDirectoryChain(const std::filesystem::path& path,
                                                          const DeviceNumberFunction& deviceNumber);
// Opens the chain again and checks every component; gives the last folder's descriptor.
Result<fs::UniqueFd> reopenVerifiedDirectoryChain(const VerifiedDirectoryChain& chain,
                                                  const DeviceNumberFunction& deviceNumber);

// The folder `folders` names below the folder at `root`: the root opened without following a
// final link, each folder below it without following any link. None when one of them is
// missing.
Result<std::optional<fs::UniqueFd>> openFolderBelow(const std::filesystem::path& root,
                                                    const std::vector<std::string>& folders);

// --- Managed items -----------------------------------------------------------------------

// A callback given the descriptor of the folder being removed; its failure stops the removal.
using DirectoryCallback = std::function<Result<void>(int directoryFd)>;

// Removes a file, a link (never its target) or a whole folder; false when nothing was there.
Result<bool> removeManagedEntry(std::string_view name, int parentFd);

// Removes a folder and everything in it through the descriptor it opened, so nothing outside
// the opened tree is touched even when the folder is moved meanwhile. `freezesWrites` clears
// the folder's write bits first when running as root (restored on failure).
Result<void> removeManagedDirectory(std::string_view name, int parentFd, bool freezesWrites,
                                    const DirectoryCallback& inspectOpenedDirectory = {},
                                    const DirectoryCallback& beforeRemovalAttempt = {});

// The bytes of a regular file of at most `maximumSize` bytes.
Result<Bytes> readManagementFile(std::string_view name, int directoryFd, std::uint64_t maximumSize);

// One atomic rename of `name` from one folder into another.
Result<void> commitDirectory(std::string_view name, int sourceFd, int destinationFd);

// Device and inode of a child folder.
Result<fs::FileIdentity> directoryIdentity(std::string_view name, int directoryFd);

// Moves a child folder to another folder without replacing anything, checking its identity
// before and after (moved back when it changed).
Result<void> moveVerifiedDirectory(std::string_view name, fs::FileIdentity expected, int sourceFd,
                                   int destinationFd);

// Renames within one folder, never replacing an existing entry.
Result<void> renameManagedItem(std::string_view oldName, std::string_view newName, int directoryFd);

// Removes a folder only when it is empty; false when it is absent or not empty.
Result<bool> removeEmptyManagedDirectory(std::string_view name, int directoryFd);

}  // namespace velmar::helper::SecureFileOperations
