#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/appuninstall/ResidualDiscovery.h"
#include "helper/cloneengine/FileUtilities.h"
#include "platform/fs/FileOps.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

std::vector<fsys::path> ApplicationUninstallEngine::perUserDarwinFolders() const {
    std::vector<fsys::path> folders;
    const auto& root = darwinFoldersRoot_;
    auto rootStatus = fs::statPath(root);
    if (!rootStatus || !rootStatus->isDirectory()) return folders;
    auto isUsersFolder = [&](const fsys::path& path) {
        auto status = fs::statPath(path);
        return status && status->isDirectory() && status->uid == userID();
    };
    for (const auto& first : visibleEntryNames(root)) {
        auto firstStatus = fs::statPath(root / first);
        if (!firstStatus || !firstStatus->isDirectory()) continue;
        for (const auto& second : visibleEntryNames(root / first)) {
            const auto perUser = root / first / second;
            if (!isUsersFolder(perUser)) continue;
            for (const char* name : {"C", "T"}) {
                const auto folder = perUser / name;
                if (!isUsersFolder(folder)) continue;
                const auto resolved = resolvedStandardPath(folder);
                if (isPathInsideOrEqual(resolved, root) && !hasLinkBelowRoot(root, folder)) folders.push_back(resolved);
            }
        }
    }
    return folders;
}

std::optional<fsys::path> ApplicationUninstallEngine::userDataRoot(const fsys::path& url) const {
    std::vector<fsys::path> candidates{canonicalHomeLibrary_};
    for (auto& folder : perUserDarwinFolders()) candidates.push_back(std::move(folder));
    const auto path = standardizedPath(url).string();
    std::optional<fsys::path> best;
    for (const auto& candidate : candidates) {
        const auto root = standardizedPath(candidate);
        if (!isPathWithin(path, root.string())) continue;
        if (!best || root.string().size() > best->string().size()) best = root;
    }
    return best;
}

}  // namespace velmar::helper
