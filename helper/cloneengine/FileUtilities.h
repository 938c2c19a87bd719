#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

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

// Removes the item (a folder with its contents) when the path leads to something; a
// dangling link is left alone, as the existence test follows links.
Status removeItemIfPresent(const std::filesystem::path& path);
// Removes the item, ignoring every failure.
void removeItemQuietly(const std::filesystem::path& path);

// lremovexattr of a system attribute name: 0, or -1 with errno set (also for an attribute
// that is not there). Never follows a final link.
int removeExtendedAttribute(const std::filesystem::path& path, std::string_view name);

// Inventory orders, both stable: manifests by `createdAt`, earliest first; operation
// identifiers by their upper-case text.
void sortManifestsByCreation(std::vector<protocol::HelperCloneManifest>& manifests);
void sortOperationIdentifiers(std::vector<Uuid>& identifiers);

}  // namespace velmar::helper
