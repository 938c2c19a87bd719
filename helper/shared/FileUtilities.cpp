/*
 * Gathers path, removal, exchange and sorting helpers that work on plain text or on open folder
 * descriptors. The textual ones never ask the file system, so links in their input go unnoticed.
 * Removals and exchanges go through the `fs` layer and differ in what the caller learns of a
 * failure: a status, an engine failure or nothing.
 */
#include "helper/shared/FileUtilities.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeRemoval.h"

namespace velmar::helper {

std::filesystem::path standardizedPath(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // Normalizing keeps a trailing separator: "/a/b/../c/" becomes "/a/c/" and the loop makes it
    // "/a/c". The size test leaves "/" whole.
    auto text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool isPathWithin(std::string_view path, std::string_view folder) {
    if (path == folder) return true;
    // The root already ends in the separator, so the general test below would look for a second
    // one and refuse "/a".
    if (folder == "/") return path.starts_with('/');
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

Status removeItemIfPresent(int rootFd, std::string_view relative) {
    // An item that is not there counts as success, so a removal can be repeated.
    if (!fs::leadsToEntryBeneath(rootFd, relative)) return {};
    if (auto removed = fs::removeTreeBeneath(rootFd, relative); !removed) return unexpected(removed.error().error);
    return {};
}

void removeItemQuietly(int folderFd, std::string_view name) { (void)fs::removeTreeAt(folderFd, name); }

int removeExtendedAttribute(int fd, std::string_view name) {
    return ::fremovexattr(fd, fs::storedAttributeName(name).c_str());
}

void sortManifestsByCreation(std::vector<protocol::HelperCloneManifest>& manifests) {
    std::stable_sort(manifests.begin(), manifests.end(),
                     [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
}

void sortOperationIdentifiers(std::vector<Uuid>& identifiers) {
    std::stable_sort(identifiers.begin(), identifiers.end(),
                     [](const Uuid& a, const Uuid& b) { return a.text() < b.text(); });
}

EngineResult<void> swapApplications(int folderFd, std::string_view first, std::string_view second) {
    return swapApplications(folderFd, first, folderFd, second);
}

EngineResult<void> swapApplications(int firstFolderFd, std::string_view first, int secondFolderFd,
                                    std::string_view second) {
    auto exchanged = fs::exchangeAt(firstFolderFd, std::string(first), secondFolderFd, std::string(second));
    if (!exchanged)
        return unexpected(engineFailure(protocol::HelperErrorCode::internalFailure, "无法原子替换分身应用。",
                                        std::strerror(exchanged.error().systemCode)));
    return {};
}

bool isCloneFolderName(std::string_view name) {
    // The length is tested first, so `front` is never called on an empty name.
    return name.size() == 17 && name.front() == 'c' &&
           std::ranges::all_of(name.substr(1), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string lowerCaseText(const Uuid& identifier) {
    std::string text = identifier.text();
    // The parameter is unsigned because `tolower` is undefined for negative values other than EOF.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace velmar::helper
