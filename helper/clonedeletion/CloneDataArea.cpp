/*
 * Turns an absolute path into one of two roots plus the names below it, then walks down from the
 * opened root folder by folder. `anchor` does the splitting for both `lookUp` and `openFolder`.
 * `lookUp` stops at the parent and reports in detail what it found, while `openFolder` opens the
 * last name too and reduces every failure to none.
 */
#include "helper/clonedeletion/CloneDataArea.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "helper/shared/FileUtilities.h"
#include "platform/fs/FolderWalk.h"

namespace velmar::helper {

namespace {

// O_NOFOLLOW guards only the last component of a path, here the root's own place; O_CLOEXEC keeps
// the descriptor from programs started later.
constexpr int folderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

// The leading "/" counts as a component, so "/Users/a" gives 3.
std::size_t componentCount(const std::filesystem::path& path) {
    return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

}  // namespace

// `libraryDirectory_` is built from `homeDirectory_`, so the home must stay declared before it in
// the class.
CloneDataArea::CloneDataArea(std::filesystem::path homeDirectory, std::filesystem::path darwinFoldersRoot)
    : homeDirectory_(standardizedPath(homeDirectory)),
      libraryDirectory_(homeDirectory_ / "Library"),
      darwinFoldersRoot_(standardizedPath(darwinFoldersRoot)) {}

bool CloneDataArea::contains(const std::filesystem::path& path) const {
    const auto standardized = standardizedPath(path).string();
    return isPathWithin(standardized, libraryDirectory_.string()) ||
           isPathWithin(standardized, darwinFoldersRoot_.string());
}

// Library paths are anchored at the home, so that "Library" itself is walked and checked for being
// a link. With home "/Users/a", "/Users/a/Library/Caches" gives the root "/Users/a" and the
// components "Library" and "Caches".
std::optional<CloneDataArea::Anchored> CloneDataArea::anchor(const std::filesystem::path& path) const {
    const auto standardized = standardizedPath(path);
    std::filesystem::path root;
    if (isPathWithin(standardized.string(), libraryDirectory_.string()))
        root = homeDirectory_;
    else if (isPathWithin(standardized.string(), darwinFoldersRoot_.string()))
        root = darwinFoldersRoot_;
    else
        return std::nullopt;
    Anchored anchored{root, {}};
    auto component = standardized.begin();
    std::advance(component, static_cast<std::ptrdiff_t>(componentCount(root)));
    for (; component != standardized.end(); ++component) anchored.components.push_back(component->string());
    return anchored;
}

std::optional<fs::UniqueFd> CloneDataArea::openRoot(const std::filesystem::path& root) const {
    fs::UniqueFd fd(::open(root.c_str(), folderFlags));
    if (!fd) return std::nullopt;
    return fd;
}

CloneDataEntry CloneDataArea::lookUp(const std::filesystem::path& path) const {
    CloneDataEntry entry;
    auto anchored = anchor(path);
    if (!anchored) {
        entry.outcome = CloneDataEntry::Outcome::outside;
        return entry;
    }
    auto& components = anchored->components;
    // The Darwin folders root itself ends up here: it has no name below a root, hence no parent to
    // report.
    if (components.empty()) {
        entry.outcome = CloneDataEntry::Outcome::invalidName;
        return entry;
    }
    // Every name is checked before any call is made with it.
    for (const auto& component : components) {
        if (!fs::isSingleComponent(component)) {
            entry.outcome = CloneDataEntry::Outcome::invalidName;
            entry.component = component;
            return entry;
        }
    }
    // Moves `entry` out, so its result has to be returned at once.
    auto failed = [&](int errorNumber) {
        entry.errorNumber = errorNumber;
        entry.outcome = errorNumber == ENOENT || errorNumber == ENOTDIR ? CloneDataEntry::Outcome::missing
                        : errorNumber == ELOOP                          ? CloneDataEntry::Outcome::linkOnTheWay
                                                                        : CloneDataEntry::Outcome::failed;
        return std::move(entry);
    };
    // Opened directly because `openRoot` drops errno, which is needed here. ENOTDIR becomes ELOOP,
    // so that a root which is no folder is reported as `linkOnTheWay`, not as `missing`.
    fs::UniqueFd root(::open(anchored->root.c_str(), folderFlags));
    // The root itself is opened as the daemon finds it; only a link in its place is refused.
    if (!root) return failed(errno == ENOTDIR ? ELOOP : errno);
    entry.name = components.back();
    components.pop_back();
    auto parent = fs::chaseFolders(root.get(), components, fs::WalkFlags::namesLinks);
    if (!parent) {
        entry.component = parent.error().component;
        return failed(parent.error().error.systemCode);
    }
    // A link as the last name still counts as found, with the link's own status; callers have to
    // test for it.
    auto status = fs::statAt(parent->get(), entry.name, false);
    if (!status) return failed(status.error().systemCode);
    // The open parent goes to the caller, who can act on `name` relative to it without walking the
    // path again.
    entry.parent = std::move(*parent);
    entry.status = *status;
    entry.outcome = CloneDataEntry::Outcome::found;
    return entry;
}

std::optional<fs::UniqueFd> CloneDataArea::openFolder(const std::filesystem::path& path) const {
    auto anchored = anchor(path);
    if (!anchored) return std::nullopt;
    auto root = openRoot(anchored->root);
    if (!root) return std::nullopt;
    auto folder = fs::chaseFolders(root->get(), anchored->components, fs::WalkFlags::namesLinks);
    if (!folder) return std::nullopt;
    return std::move(*folder);
}

}  // namespace velmar::helper
