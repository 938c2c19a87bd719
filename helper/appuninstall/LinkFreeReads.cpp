/*
 * Reads folders, entry statuses and property lists by absolute path without passing through a
 * symbolic link, each by first opening the folder concerned and then working from its descriptor.
 */
#include "helper/appuninstall/LinkFreeReads.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/SecureFileOperations.h"
#include "platform/values/Try.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

Expected<fs::UniqueFd> openFolderWithoutLinks(const fsys::path& folder) {
    return fs::openFromRoot(folder, O_RDONLY | O_DIRECTORY, fs::WalkFlags::none);
}

std::optional<fs::FileStatus> entryStatusWithoutLinks(const fsys::path& path) {
    const auto name = path.filename().string();
    // Refuses a path without a usable last name, such as "/", whose filename is empty.
    if (!fs::isSingleComponent(name)) return std::nullopt;
    auto parent = openFolderWithoutLinks(path.parent_path());
    if (!parent) return std::nullopt;
    auto status = fs::statBeneath(parent->get(), name);
    // The outer check is for a failed lookup, the inner one for an entry that is not there;
    // callers get none for both.
    if (!status || !*status) return std::nullopt;
    return **status;
}

Expected<plist::Value> readPropertyListWithoutLinks(const fsys::path& file) {
    // The same limits bound the bytes read and the parsing.
    const plist::ReadLimits limits;
    auto parent = VELMAR_TRY(openFolderWithoutLinks(file.parent_path()));
    auto data = VELMAR_TRY(fs::readFileAt(parent.get(), file.filename().string(), limits.maximumBytes));
    return plist::parse(data, limits);
}

std::vector<std::string> visibleEntryNames(int folderFd) {
    auto entries = fs::listFolder(folderFd);
    // A folder that cannot be listed looks the same to the caller as an empty one.
    if (!entries) return {};
    std::vector<std::string> names;
    for (auto& entry : *entries)
        if (!entry.name.starts_with('.')) names.push_back(std::move(entry.name));
    return names;
}

std::vector<std::string> visibleEntryNames(const fsys::path& folder) {
    auto fd = openFolderWithoutLinks(folder);
    if (!fd) return {};
    return visibleEntryNames(fd->get());
}

}  // namespace velmar::helper
