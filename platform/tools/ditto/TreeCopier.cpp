#include "platform/tools/ditto/TreeCopier.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Try.h"

namespace velmar::tools {

namespace {

// A source handed over as "/proc/self/fd/N[/rest]": the entry is copied from the descriptor
// it opens, and nothing below it is reached by a path.
Status copyFromDescriptor(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const fs::TreeCopyOptions& options) {
    auto opened = VELMAR_TRY(fs::openGivenPath(source, O_RDONLY | O_NONBLOCK));
    auto target = VELMAR_TRY(fs::openGivenParent(destination));
    return fs::copyOpenedEntry(opened.get(), target.first.get(), target.second, source, options);
}

}  // namespace

Status copyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                const fs::TreeCopyOptions& options) {
    if (fs::parseDescriptorPath(source) || fs::parseDescriptorPath(destination)) {
        if (!fs::parseDescriptorPath(source)) return failure(source.string() + ": give both paths through descriptors");
        return copyFromDescriptor(source, destination, options);
    }
    std::error_code error;
    auto sourceStatus = std::filesystem::symlink_status(source, error);
    if (error) return failure(source.string() + ": " + error.message(), error.value());
    bool sourceIsFolder = std::filesystem::is_directory(std::filesystem::status(source, error));

    // A folder lands at the destination itself; a file lands inside an existing folder.
    std::filesystem::path target = destination;
    if (!sourceIsFolder && std::filesystem::is_directory(destination, error)) target = destination / source.filename();
    auto parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (sourceIsFolder) {
        // A copy inside its own source would go on copying itself.
        auto from = std::filesystem::canonical(source, error).string() + "/";
        auto to = std::filesystem::weakly_canonical(std::filesystem::absolute(target), error).string() + "/";
        if (to.starts_with(from)) return failure(target.string() + ": the destination lies inside the source");
    }
    std::filesystem::create_directories(parent, error);
    if (error) return failure(parent.string() + ": " + error.message(), error.value());

    fs::UniqueFd targetFolder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!targetFolder) return unexpected(fs::systemError(parent.string(), errno));
    auto sourceParent = source.parent_path();
    if (sourceParent.empty()) sourceParent = ".";
    fs::UniqueFd sourceFolder(::open(sourceParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sourceFolder) return unexpected(fs::systemError(sourceParent.string(), errno));

    // The paths given are taken as they are; a source given as a link to a folder is copied
    // as that folder.
    auto sourceName = source.filename().string();
    if (sourceIsFolder && std::filesystem::is_symlink(sourceStatus)) {
        auto resolved = std::filesystem::canonical(source, error);
        if (error) return failure(source.string() + ": " + error.message(), error.value());
        sourceFolder.reset(::open(resolved.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!sourceFolder) return unexpected(fs::systemError(resolved.string(), errno));
        sourceName = resolved.filename().string();
    }
    if (sourceName.empty() || target.filename().empty()) return failure("the paths must name an entry");
    return fs::copyEntryAt(sourceFolder.get(), sourceName, targetFolder.get(), target.filename().string(), source,
                           options);
}

}  // namespace velmar::tools
