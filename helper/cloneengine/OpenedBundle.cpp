/*
 * Works on a bundle through one descriptor and the path it was given as. The descriptor and a
 * relative name find the entry; the path serves the messages. When a file operation fails, its
 * errno is kept and error() words it anew with the bundle's own path, so callers see the same form
 * whichever helper failed.
 */
#include "helper/cloneengine/OpenedBundle.h"

#include <fcntl.h>

#include "helper/cloneengine/ApplicationBundle.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::helper {

Expected<OpenedBundle> OpenedBundle::open(const std::filesystem::path& bundle) {
    auto fd = VELMAR_TRY(fs::openGivenPath(bundle, O_RDONLY | O_DIRECTORY));
    return OpenedBundle{std::move(fd), bundle};
}

// Appending an empty relative path would add a trailing slash ("Clone.app/"), so the bundle itself
// is returned as given.
std::filesystem::path OpenedBundle::shown(std::string_view relative) const {
    return relative.empty() ? path : path / relative;
}

Error OpenedBundle::error(std::string_view relative, int errorNumber) const {
    return fs::systemError(shown(relative).string(), errorNumber);
}

Expected<fs::UniqueFd> OpenedBundle::openFolder(std::string_view relative, bool create) const {
    if (create) {
        // Intermediate folders that are missing are made as well as the last one, and folders
        // already there are simply opened.
        auto made = fs::chaseFolders(fd.get(), relative, fs::FolderChase(fs::WalkFlags::createMissing, 0755));
        if (!made) return unexpected(error(relative, made.error().error.systemCode));
        return std::move(*made);
    }
    auto folder = fs::openBeneath(fd.get(), relative, O_RDONLY | O_DIRECTORY, 0, fs::WalkFlags::sameDevice);
    if (!folder) return unexpected(error(relative, folder.error().systemCode));
    return folder;
}

Expected<plist::Value> OpenedBundle::readPropertyList(std::string_view relative) const {
    return readPropertyListAt(fd.get(), relative, shown(relative));
}

Status OpenedBundle::writePropertyList(std::string_view relative, const plist::Value& value, mode_t mode) const {
    auto xml = plist::toXml(value);
    // Conversion comes before any writing, so a value that cannot be expressed as XML leaves the
    // existing file untouched. Its message is kept because the cause lies in the value, not in a
    // system call.
    if (!xml) return unexpected(Error{shown(relative).string() + ": " + xml.error().message, xml.error().systemCode});
    if (auto written = fs::writeFileBeneath(fd.get(), relative, bytesOf(*xml), mode, fs::WriteDurability::unflushed);
        !written)
        return unexpected(error(relative, written.error().systemCode));
    return {};
}

}  // namespace velmar::helper
