#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/appuninstall/LinkFreeReads.h"
#include "helper/shared/FileUtilities.h"
#include "platform/fs/FileOps.h"
#include "platform/desktopentry/ProgramTraits.h"
#include "platform/fs/FolderWalk.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

std::vector<fsys::path> ApplicationUninstallEngine::perUserDarwinFolders() const {
    // Each level is opened below the one before and never through a link: the per-user
    // folders belong to the user, who may swap anything in them at any moment.
    std::vector<fsys::path> folders;
    const auto& root = darwinFoldersRoot_;
    auto rootFd = openFolderWithoutLinks(root);
    if (!rootFd) return folders;
    auto usersFolder = [&](int parentFd, const std::string& name) -> std::optional<fs::UniqueFd> {
        auto fd = fs::openFolderAt(parentFd, name);
        if (!fd) return std::nullopt;
        auto status = fs::statFd(fd->get());
        if (!status || status->uid != userID()) return std::nullopt;
        return std::move(*fd);
    };
    for (const auto& first : visibleEntryNames(rootFd->get())) {
        auto firstFd = fs::openFolderAt(rootFd->get(), first);
        if (!firstFd) continue;
        for (const auto& second : visibleEntryNames(firstFd->get())) {
            auto perUser = usersFolder(firstFd->get(), second);
            if (!perUser) continue;
            for (const char* name : {"C", "T"})
                if (usersFolder(perUser->get(), name)) folders.push_back(root / first / second / name);
        }
    }
    return folders;
}

std::optional<fsys::path> ApplicationUninstallEngine::userDataRoot(const fsys::path& url) const {
    std::vector<fsys::path> candidates{canonicalHomeLibrary_};
    for (auto& folder : homeDataFolders()) candidates.push_back(std::move(folder));
    for (auto& folder : perUserDarwinFolders()) candidates.push_back(std::move(folder));
    const auto standardized = standardizedPath(url);
    const auto path = standardized.string();
    // An entry a program keeps in the home itself (".jedit"): the home is its folder, for it
    // alone, never for what lies below it nor for the folders every program shares.
    const auto name = standardized.filename().string();
    if (standardized.parent_path() == standardizedPath(homeDirectory_) && name.size() > 1 && name.starts_with('.') &&
        name != ".." && !desktop::isSharedHomeName(name.substr(1)))
        return standardizedPath(homeDirectory_);
    std::optional<fsys::path> best;
    for (const auto& candidate : candidates) {
        const auto root = standardizedPath(candidate);
        if (!isPathWithin(path, root.string())) continue;
        if (!best || root.string().size() > best->string().size()) best = root;
    }
    return best;
}

}  // namespace velmar::helper
