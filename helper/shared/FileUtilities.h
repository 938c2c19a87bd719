#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "helper/shared/EngineResult.h"
#include "helper/protocol/CloneManifest.h"
#include "platform/values/Expected.h"
#include "platform/values/Uuid.h"

// Small file helpers and orderings that the clone engine's operations share.
namespace velmar::helper {

// The plain path of a standardized file URL: "." and ".." resolved lexically, no trailing
// separator; links are not resolved.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// Whether `path` equals `folder` or lies below it, compared as text ("/a/bc" is not in "/a/b").
bool isPathWithin(std::string_view path, std::string_view folder);

// Removes the item at `relative` below an open folder (a folder with its contents) when it
// leads to something. The existence test follows links, but only while they stay beneath
// the folder: a dangling link, or one leading out of the folder, is left alone; a link that
// leads to something is removed itself. Nothing is reached through a link.
Status removeItemIfPresent(int rootFd, std::string_view relative);
// Removes the entry `name` of an open folder, ignoring every failure.
void removeItemQuietly(int folderFd, std::string_view name);

// fremovexattr of a system attribute name on an open file or folder: 0, or -1 with errno
// set (also for an attribute that is not there).
int removeExtendedAttribute(int fd, std::string_view name);

// Exchanges two application bundles of an open folder in one step: afterwards each name
// holds what the other held. Both must exist; on failure nothing has moved.
EngineResult<void> swapApplications(int folderFd, std::string_view first, std::string_view second);
// The same across two open folders of one volume.
EngineResult<void> swapApplications(int firstFolderFd, std::string_view first, int secondFolderFd,
                                    std::string_view second);

// "c" followed by 16 lower-case hexadecimal digits: the name of a clone folder.
bool isCloneFolderName(std::string_view name);
// An operation identifier's canonical text in lower case, as working folder names carry it.
std::string lowerCaseText(const Uuid& identifier);

// Inventory orders, both stable: manifests by `createdAt`, earliest first; operation
// identifiers by their upper-case text.
void sortManifestsByCreation(std::vector<protocol::HelperCloneManifest>& manifests);
void sortOperationIdentifiers(std::vector<Uuid>& identifiers);

}  // namespace velmar::helper
