/*
 * Deletes one file, link-free target or folder tree in three passes: record it, compare it again,
 * then remove it. The record is a tree of identities, read through descriptors opened level by
 * level below a parent folder that is itself held as a chain of verified folders. The second pass
 * repeats the comparison strictly before anything is deleted. The third hands the deletion to the
 * general tree removal, with callbacks that consult the record by path. Descriptors are not
 * carried between passes: each one reopens the parent chain, so the plan must be complete before
 * the later passes use it.
 */
#include "platform/fs/RemovalPlan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_map>

#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::fs {

namespace {

namespace fsys = std::filesystem;

// With O_NOFOLLOW and O_DIRECTORY the open itself fails when the name has meanwhile become a link
// or a file.
constexpr int folderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
// A file or a link, opened only to read its identity: O_PATH opens nothing for reading (no
// side effect on the file) and, with O_NOFOLLOW, gives the link itself, never its target.
constexpr int itemFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

Unexpected<RemovalError> failed(RemovalStep step, const fsys::path& path, int errorNumber) {
    return failedRemoval(step, path, errorNumber);
}

// The path and error are copied out first because the chain is moved into the same result, and the
// name is taken before the path is moved.
Unexpected<RemovalError> chainFailed(RemovalStep step, ChainError chain) {
    auto path = chain.walked;
    auto error = chain.error;
    auto name = path.filename().string();
    return unexpected(RemovalError{step, std::move(name), std::move(path), std::move(error), std::move(chain)});
}

// The hook may replace a device number. Recorded and current identities must both pass through
// here, or an unchanged entry would compare as changed.
std::uint64_t deviceOf(const RemovalHooks& hooks, const fsys::path& path, std::uint64_t device) {
    return hooks.deviceNumber ? hooks.deviceNumber(path, device) : device;
}

EntryIdentity identityOf(const FileStatus& status, const fsys::path& path, const RemovalHooks& hooks) {
    return EntryIdentity::of(status, deviceOf(hooks, path, status.device));
}

// How closely an entry must still match its snapshot.
enum class Comparison {
    strict,   // every field
    removal,  // a folder leniently (its entries are going); a file without its change time,
              // which moves when another link to the same file is removed
};

// Two links to one file in the same tree show why the removal mode exists: deleting the first
// moves the change time of the shared inode, so the second would no longer equal its record.
// Copying the recorded change time into the current identity cancels just that difference. An
// entry that turned from folder to file, or back, takes this path too and still fails on its type.
bool matchesSnapshot(const EntryIdentity& current, const EntryIdentity& recorded, Comparison comparison) {
    if (comparison == Comparison::strict) return current == recorded;
    if (current.isDirectory() && recorded.isDirectory()) return identitiesMatch(current, recorded, true);
    auto compared = current;
    compared.changeSeconds = recorded.changeSeconds;
    compared.changeNanoseconds = recorded.changeNanoseconds;
    return compared == recorded;
}

// The name is resolved against the parent descriptor, so it must be one component; anything else
// ends with EINVAL before the file system is asked.
RemovalResult<FileStatus> statEntry(const std::string& name, int parentFd, const fsys::path& path) {
    if (!isSingleComponent(name)) return failed(RemovalStep::naming, name, EINVAL);
    auto status = statAt(parentFd, name, false);
    if (!status) return failed(RemovalStep::inspecting, path, status.error().systemCode);
    return *status;
}

// Whether a folder opened below another lies on another mount (a bind mount of the same
// device included), which the removal never enters.
RemovalResult<void> refuseOtherMount(int parentFd, const FileStatus& parent, int folderFd, const FileStatus& folder,
                                         const fsys::path& path) {
    auto otherMount = isOtherMount(parentFd, parent, folderFd, folder);
    // Not being able to tell is a failure as well, so an undecided mount is not entered.
    if (!otherMount) return failed(RemovalStep::inspecting, path, otherMount.error().systemCode);
    if (*otherMount) return failed(RemovalStep::crossingDevice, path, EXDEV);
    return {};
}

// `parent` is the status of the folder `parentFd`; the entries of `kept` are left out.
RemovalResult<RemovalNode> snapshot(const std::string& name, const fsys::path& path, int parentFd,
                                        const FileStatus& parent, std::uint64_t expectedDevice,
                                        const RemovalHooks& hooks, int depth, const std::set<std::string>& kept) {
    // Records the entry first and its children after, by recursion. One failure anywhere gives up
    // the whole snapshot, so a plan never describes part of a tree without saying so.
    const auto status = VELMAR_TRY(statEntry(name, parentFd, path));
    RemovalNode node{name, path, identityOf(status, path, hooks), {}};
    if (node.identity.device != expectedDevice) return failed(RemovalStep::crossingDevice, path, EXDEV);

    const bool isFolder = status.isDirectory();
    // Sockets, pipes and device nodes make planning fail, before anything has been deleted.
    if (!isFolder && !status.isRegular() && !status.isSymbolicLink())
        return failed(RemovalStep::unsupportedType, path, EINVAL);
    // Its contents would lie deeper than any walk goes (as `visitTree` counts).
    if (isFolder && depth >= maximumTreeDepth) return failed(RemovalStep::nestingTooDeep, path, ELOOP);
    UniqueFd fd(::openat(parentFd, name.c_str(), isFolder ? folderFlags : itemFlags));
    if (!fd) return failed(isFolder ? RemovalStep::opening : RemovalStep::openingItem, path, errno);
    // The name could have been given to another entry between the stat and the open. Comparing the
    // descriptor's identity with the one read by name closes that gap, and the children are then
    // read through this descriptor.
    auto opened = statFd(fd.get());
    if (!opened || identityOf(*opened, path, hooks) != node.identity)
        return failed(RemovalStep::changedAfterOpening, path, ESTALE);
    if (!isFolder) return node;
    VELMAR_TRY(refuseOtherMount(parentFd, parent, fd.get(), *opened, path));

    const auto names = VELMAR_TRY(sortedEntryNames(fd.get(), path));
    node.children.reserve(names.size());
    // This folder's descriptor stays open while its children are recorded, so the recursion holds
    // one descriptor for each level of depth.
    for (const auto& child : names) {
        // The match is on the exact path text, so kept paths must be built the way node paths are.
        // A kept folder is skipped with everything below it.
        if (kept.contains((path / child).native())) continue;
        node.children.push_back(
            VELMAR_TRY(snapshot(child, path / child, fd.get(), *opened, expectedDevice, hooks, depth + 1, kept)));
    }
    return node;
}

// Checks that the entry under the node's name is still the snapshot's, by name and then
// through a descriptor opened on it; gives that descriptor.
RemovalResult<UniqueFd> verifyNode(const RemovalNode& node, int parentFd, std::uint64_t expectedDevice,
                                       const RemovalHooks& hooks, Comparison comparison) {
    const auto status = VELMAR_TRY(statEntry(node.name, parentFd, node.path));
    // Set for a folder alone; it also tells the last step to repeat the mount check on the opened
    // descriptor.
    std::optional<FileStatus> parent;
    if (status.isDirectory()) {
        // A folder mounted over itself keeps its device and inode; only its mount tells.
        auto parentStatus = statFd(parentFd);
        if (!parentStatus) return failed(RemovalStep::inspecting, node.path, parentStatus.error().systemCode);
        parent = *parentStatus;
        auto otherMount = isOtherMountAt(parentFd, *parent, node.name, status);
        if (!otherMount) return failed(RemovalStep::inspecting, node.path, otherMount.error().systemCode);
        if (*otherMount) return failed(RemovalStep::crossingDevice, node.path, EXDEV);
    }
    const auto current = identityOf(status, node.path, hooks);
    if (!matchesSnapshot(current, node.identity, comparison) || current.device != expectedDevice)
        return failed(RemovalStep::nodeChanged, node.path, ESTALE);
    // O_PATH would open a folder too, so for files and links a swap of type is caught by the
    // comparison after opening, not by the open.
    int flags = folderFlags;
    if (status.isRegular() || status.isSymbolicLink())
        flags = itemFlags;
    else if (!status.isDirectory())
        return failed(RemovalStep::typeChanged, node.path, EINVAL);
    UniqueFd fd(::openat(parentFd, node.name.c_str(), flags));
    if (!fd) return failed(RemovalStep::reopening, node.path, errno);
    auto opened = statFd(fd.get());
    if (!opened || !matchesSnapshot(identityOf(*opened, node.path, hooks), node.identity, comparison))
        return failed(RemovalStep::changedAfterOpening, node.path, ESTALE);
    if (parent) VELMAR_TRY(refuseOtherMount(parentFd, *parent, fd.get(), *opened, node.path));
    return fd;
}

// The chain's identities were recorded through the same device hook, so it is passed again here.
// Callers use the result as the descriptor of the folder the chain ends in.
RemovalResult<UniqueFd> reopenChain(const VerifiedFolderChain& chain, const RemovalHooks& hooks) {
    auto reopened = reopenVerifiedFolderChain(chain, [&hooks](const fsys::path& path, std::uint64_t device) {
        return deviceOf(hooks, path, device);
    });
    if (!reopened) return chainFailed(RemovalStep::reopeningChain, std::move(reopened).error());
    return std::move(*reopened);
}

// Goes down the recorded children and does not list folders again. An entry added or removed since
// the snapshot moves its folder's change time, which the strict comparison includes.
RemovalResult<void> verifyBelow(const RemovalNode& node, int parentFd, std::uint64_t expectedDevice,
                                    const RemovalHooks& hooks) {
    auto fd = VELMAR_TRY(verifyNode(node, parentFd, expectedDevice, hooks, Comparison::strict));
    for (const auto& child : node.children) VELMAR_TRY(verifyBelow(child, fd.get(), expectedDevice, hooks));
    return {};
}

// Works on a copy because sibling folders extend the same parent chain. Names and identities must
// grow together, one of each per folder.
VerifiedFolderChain extended(const VerifiedFolderChain& chain, const RemovalNode& node) {
    auto longer = chain;
    longer.url = node.path;
    longer.components.push_back(node.name);
    longer.identities.push_back(node.identity);
    return longer;
}

// Compares text only, so both paths must already be normalized. With root "/srv", "/srv/data" has
// "/" at index 4 and is within; "/srvold" has "o" there and is not. The root "/" needs its own
// case, since its slash is already the whole prefix.
bool isWithin(const fsys::path& path, const fsys::path& root) {
    const auto& text = path.native();
    const auto& prefix = root.native();
    if (text == prefix || prefix == "/") return true;
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text[prefix.size()] == '/';
}

// A plan as the one removal is told it: every entry it meets is looked up in the snapshot by
// its path and must still match it; an entry the snapshot lacks stays; a folder goes only
// while the chain of folders from "/" above it is still the verified one and still leads to
// the folder the removal holds.
class PlannedRemoval {
public:
    PlannedRemoval(const RemovalPlan& plan, const RemovalHooks& hooks) : plan_(plan), hooks_(hooks) {
        index(plan.root, plan.parentChain);
        // For root "/a/t" and kept "/a/t/x/y", this records "/a/t/x" and "/a/t": the folders that
        // must survive for the kept entry to stay reachable.
        for (const auto& kept : plan.kept)
            for (auto folder = kept.parent_path(); isWithin(folder, plan.root.path); folder = folder.parent_path()) {
                holding_.insert(folder.native());
                if (folder == plan.root.path) break;
            }
    }

    // A folder on the way to what stays is emptied of the rest and stays.
    bool keepsEmptiedFolder(const fsys::path& path) const { return holding_.contains(path.native()); }

    RemovalResult<RemovalVerdict> check(const RemovalCandidate& candidate) const {
        auto found = nodes_.find(candidate.path.native());
        // This covers both kept entries, which were left out of the snapshot, and entries created
        // after it.
        if (found == nodes_.end()) return RemovalVerdict::keep;
        const auto& node = *found->second.node;
        const auto current = identityOf(candidate.status, node.path, hooks_);
        if (!matchesSnapshot(current, node.identity, Comparison::removal) || current.device != plan_.expectedDevice)
            return failed(RemovalStep::nodeChanged, node.path, ESTALE);
        const auto& status = candidate.status;
        if (!status.isDirectory() && !status.isRegular() && !status.isSymbolicLink())
            return failed(RemovalStep::typeChanged, node.path, EINVAL);
        return RemovalVerdict::remove;
    }

    RemovalResult<void> beforeFolderRemoval(int parentFd, const fsys::path& path) const {
        auto found = nodes_.find(path.native());
        // Unlike in the entry check, an unknown path is an error here, because a folder about to
        // be removed must have been recorded.
        if (found == nodes_.end()) return failed(RemovalStep::nodeChanged, path, ESTALE);
        auto reopened = VELMAR_TRY(reopenChain(found->second.parentChain, hooks_));
        auto there = statFd(reopened.get());
        auto held = statFd(parentFd);
        // Both statuses are read just now from descriptors, so they are compared directly, without
        // the device hook.
        if (!there || !held || identityOf(*there) != identityOf(*held))
            return failed(RemovalStep::nodeChanged, path, ESTALE);
        return {};
    }

private:
    // The node pointer leads into the plan's own tree, so the plan must neither change nor go away
    // while this index is in use.
    struct Indexed {
        const RemovalNode* node = nullptr;
        VerifiedFolderChain parentChain;  // for a folder: the chain of the folder holding it
    };

    // Files get an empty chain, as only folder removal looks one up. Each folder stores the chain
    // above itself and passes its children that chain extended by its own name.
    void index(const RemovalNode& node, const VerifiedFolderChain& parentChain) {
        if (!node.identity.isDirectory()) {
            nodes_.emplace(node.path.native(), Indexed{&node, {}});
            return;
        }
        nodes_.emplace(node.path.native(), Indexed{&node, parentChain});
        const auto chain = extended(parentChain, node);
        for (const auto& child : node.children) index(child, chain);
    }

    const RemovalPlan& plan_;
    const RemovalHooks& hooks_;
    std::unordered_map<std::string, Indexed> nodes_;
    std::set<std::string> holding_;
};

}  // namespace

RemovalResult<RemovalPlan> planRemoval(const fsys::path& target, const fsys::path& allowedRoot,
                                           std::uint64_t expectedDevice, std::uint64_t expectedInode,
                                           const RemovalHooks& hooks, const std::vector<fsys::path>& kept) {
    auto standardized = target.lexically_normal();
    // "/srv/a/../b/" normalizes to "/srv/b/", which has no filename, and becomes "/srv/b". A bare
    // "/" has no relative part, stays as it is and is refused next.
    if (!standardized.has_filename() && standardized.has_relative_path())
        standardized = standardized.parent_path();  // a trailing "/"
    if (!standardized.is_absolute() || standardized == "/") return failed(RemovalStep::targetPath, standardized, EINVAL);

    // Only the parent is resolved. The last name is left alone, so a link given as target is seen
    // as a link and refused below.
    const auto parentPath = standardized.parent_path();
    auto parent = canonicalPath(parentPath);
    if (!parent) return chainFailed(RemovalStep::resolving, {ChainFailure::resolving, parentPath, parent.error()});
    auto root = canonicalPath(allowedRoot);
    if (!root) return chainFailed(RemovalStep::resolving, {ChainFailure::resolving, allowedRoot, root.error()});
    // Both sides are canonical, so links cannot disguise where the parent lies. Since the parent
    // is tested, the allowed root itself is refused as target: for "/srv" the parent "/" is not
    // within "/srv".
    if (!isWithin(*parent, *root)) return failed(RemovalStep::outsideRoot, standardized, EXDEV);
    const auto name = standardized.filename().string();
    if (!isSingleComponent(name)) return failed(RemovalStep::targetPath, standardized, EINVAL);

    auto chain = openVerifiedFolderChain(*parent, [&hooks](const fsys::path& path, std::uint64_t device) {
        return deviceOf(hooks, path, device);
    });
    if (!chain) return chainFailed(RemovalStep::openingChain, std::move(chain).error());
    auto parentFd = VELMAR_TRY(reopenChain(*chain, hooks));
    auto parentStatus = statFd(parentFd.get());
    if (!parentStatus) return failed(RemovalStep::inspecting, *parent, parentStatus.error().systemCode);
    // What stays, named below the target as the snapshot names it.
    std::vector<fsys::path> keptBelow;
    std::set<std::string> keptNames;
    for (const auto& entry : kept) {
        // Kept paths are moved onto the resolved parent. If "/link" resolves to "/data", target
        // "/link/t" and kept "/link/t/x" give the relative "x" and then "/data/t/x".
        const auto relative = entry.lexically_normal().lexically_relative(standardized);
        // Skips paths that are not below the target: those starting with "..", the target itself
        // ("."), and those with no relative form.
        if (relative.empty() || relative == "." || *relative.begin() == "..") continue;
        keptBelow.push_back(*parent / name / relative);
        keptNames.insert(keptBelow.back().native());
    }
    auto node =
        VELMAR_TRY(snapshot(name, *parent / name, parentFd.get(), *parentStatus, expectedDevice, hooks, 0, keptNames));
    // The caller's device and inode tie the name to the entry it meant. Links inside the tree are
    // accepted, but the target may not be one.
    if (node.identity.device != expectedDevice || node.identity.inode != expectedInode ||
        S_ISLNK(node.identity.type))
        return failed(RemovalStep::targetChanged, node.path, ESTALE);
    return RemovalPlan{std::move(*chain), std::move(node), expectedDevice, std::move(keptBelow)};
}

// Must run before removal begins, since deleting entries changes the folder times that the strict
// comparison checks.
RemovalResult<void> verifyRemovalTree(const RemovalPlan& plan, const RemovalHooks& hooks) {
    auto parent = VELMAR_TRY(reopenChain(plan.parentChain, hooks));
    return verifyBelow(plan.root, parent.get(), plan.expectedDevice, hooks);
}

RemovalResult<void> removePlannedTree(const RemovalPlan& plan, const RemovalHooks& hooks) {
    auto parent = VELMAR_TRY(reopenChain(plan.parentChain, hooks));
    const PlannedRemoval planned(plan, hooks);
    TreeRemoval removal;
    // The snapshot measured the tree and found no mount point in it.
    removal.measuresFirst = false;
    removal.shown = plan.root.path;
    // The callbacks hold references to the local index, which therefore has to live until the tree
    // removal returns.
    removal.checkEntry = [&planned](const RemovalCandidate& candidate) { return planned.check(candidate); };
    removal.beforeFolderRemoval = [&planned](int parentFd, const fsys::path& path) {
        return planned.beforeFolderRemoval(parentFd, path);
    };
    removal.keepsEmptiedFolder = [&planned](const fsys::path& path) { return planned.keepsEmptiedFolder(path); };
    const bool removed = VELMAR_TRY(removeTreeAt(parent.get(), plan.root.name, removal));
    // A false result is reported as a missing target, not as success.
    if (!removed) return failed(RemovalStep::inspecting, plan.root.path, ENOENT);
    return {};
}

RemovalResult<void> removeVerifiedTarget(const fsys::path& target, const fsys::path& allowedRoot,
                                             std::uint64_t expectedDevice, std::uint64_t expectedInode,
                                             const RemovalHooks& hooks, const std::vector<fsys::path>& kept) {
    auto plan = VELMAR_TRY(planRemoval(target, allowedRoot, expectedDevice, expectedInode, hooks, kept));
    // The handler runs between snapshot and verification, so changes made to recorded entries
    // while it runs meet the strict comparison. If it fails, nothing has been deleted yet.
    if (hooks.eventHandler) {
        if (auto handled = hooks.eventHandler(RemovalEvent::afterRemovalSnapshot, plan.root.path); !handled)
            return unexpected(RemovalError{RemovalStep::event, plan.root.name, plan.root.path, handled.error(),
                                           std::nullopt});
    }
    VELMAR_TRY(verifyRemovalTree(plan, hooks));
    return removePlannedTree(plan, hooks);
}

}  // namespace velmar::fs
