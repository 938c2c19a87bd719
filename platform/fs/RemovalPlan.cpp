#include "platform/fs/RemovalPlan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::fs {

namespace {

namespace fsys = std::filesystem;

constexpr int folderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
// A file or a link, opened only to read its identity: O_PATH opens nothing for reading (no
// side effect on the file) and, with O_NOFOLLOW, gives the link itself, never its target.
constexpr int itemFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

Unexpected<RemovalPlanError> failed(RemovalPlanStep step, const fsys::path& path, int errorNumber) {
    return unexpected(RemovalPlanError{step, path, systemError(path.string(), errorNumber), std::nullopt});
}

Unexpected<RemovalPlanError> chainFailed(RemovalPlanStep step, ChainError chain) {
    auto path = chain.walked;
    auto error = chain.error;
    return unexpected(RemovalPlanError{step, std::move(path), std::move(error), std::move(chain)});
}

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

bool matchesSnapshot(const EntryIdentity& current, const EntryIdentity& recorded, Comparison comparison) {
    if (comparison == Comparison::strict) return current == recorded;
    if (current.isDirectory() && recorded.isDirectory()) return identitiesMatch(current, recorded, true);
    auto compared = current;
    compared.changeSeconds = recorded.changeSeconds;
    compared.changeNanoseconds = recorded.changeNanoseconds;
    return compared == recorded;
}

RemovalPlanResult<FileStatus> statEntry(const std::string& name, int parentFd, const fsys::path& path) {
    if (!isSingleComponent(name)) return failed(RemovalPlanStep::naming, name, EINVAL);
    auto status = statAt(parentFd, name, false);
    if (!status) return failed(RemovalPlanStep::inspecting, path, status.error().systemCode);
    return *status;
}

// The entry names of an open folder, sorted.
RemovalPlanResult<std::vector<std::string>> sortedNames(int folderFd, const fsys::path& path) {
    auto stream = FolderStream::open(folderFd);
    if (!stream) return failed(RemovalPlanStep::openingListing, path, stream.error().systemCode);
    std::vector<std::string> names;
    for (;;) {
        auto entry = stream->next();
        if (!entry) return failed(RemovalPlanStep::listing, path, entry.error().systemCode);
        if (!*entry) break;
        names.push_back(std::move((*entry)->name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

RemovalPlanResult<RemovalNode> snapshot(const std::string& name, const fsys::path& path, int parentFd,
                                        std::uint64_t expectedDevice, const RemovalHooks& hooks, int depth) {
    const auto status = VELMAR_TRY(statEntry(name, parentFd, path));
    RemovalNode node{name, path, identityOf(status, path, hooks), {}};
    if (node.identity.device != expectedDevice) return failed(RemovalPlanStep::crossingDevice, path, EXDEV);

    const bool isFolder = status.isDirectory();
    if (!isFolder && !status.isRegular() && !status.isSymbolicLink())
        return failed(RemovalPlanStep::unsupportedType, path, EINVAL);
    // Its contents would lie deeper than any walk goes (as `visitTree` counts).
    if (isFolder && depth >= maximumTreeDepth) return failed(RemovalPlanStep::nestingTooDeep, path, ELOOP);
    UniqueFd fd(::openat(parentFd, name.c_str(), isFolder ? folderFlags : itemFlags));
    if (!fd) return failed(isFolder ? RemovalPlanStep::openingFolder : RemovalPlanStep::openingItem, path, errno);
    auto opened = statFd(fd.get());
    if (!opened || identityOf(*opened, path, hooks) != node.identity)
        return failed(RemovalPlanStep::changedAfterOpening, path, ESTALE);
    if (!isFolder) return node;

    const auto names = VELMAR_TRY(sortedNames(fd.get(), path));
    node.children.reserve(names.size());
    for (const auto& child : names)
        node.children.push_back(VELMAR_TRY(snapshot(child, path / child, fd.get(), expectedDevice, hooks, depth + 1)));
    return node;
}

// Checks that the entry under the node's name is still the snapshot's, by name and then
// through a descriptor opened on it; gives that descriptor.
RemovalPlanResult<UniqueFd> verifyNode(const RemovalNode& node, int parentFd, std::uint64_t expectedDevice,
                                       const RemovalHooks& hooks, Comparison comparison) {
    const auto status = VELMAR_TRY(statEntry(node.name, parentFd, node.path));
    const auto current = identityOf(status, node.path, hooks);
    if (!matchesSnapshot(current, node.identity, comparison) || current.device != expectedDevice)
        return failed(RemovalPlanStep::nodeChanged, node.path, ESTALE);
    int flags = folderFlags;
    if (status.isRegular() || status.isSymbolicLink())
        flags = itemFlags;
    else if (!status.isDirectory())
        return failed(RemovalPlanStep::typeChanged, node.path, EINVAL);
    UniqueFd fd(::openat(parentFd, node.name.c_str(), flags));
    if (!fd) return failed(RemovalPlanStep::reopening, node.path, errno);
    auto opened = statFd(fd.get());
    if (!opened || !matchesSnapshot(identityOf(*opened, node.path, hooks), node.identity, comparison))
        return failed(RemovalPlanStep::changedAfterOpening, node.path, ESTALE);
    return fd;
}

RemovalPlanResult<UniqueFd> reopenChain(const VerifiedFolderChain& chain, const RemovalHooks& hooks) {
    auto reopened = reopenVerifiedFolderChain(chain, [&hooks](const fsys::path& path, std::uint64_t device) {
        return deviceOf(hooks, path, device);
    });
    if (!reopened) return chainFailed(RemovalPlanStep::reopeningChain, std::move(reopened).error());
    return std::move(*reopened);
}

RemovalPlanResult<void> verifyBelow(const RemovalNode& node, int parentFd, std::uint64_t expectedDevice,
                                    const RemovalHooks& hooks) {
    auto fd = VELMAR_TRY(verifyNode(node, parentFd, expectedDevice, hooks, Comparison::strict));
    for (const auto& child : node.children) VELMAR_TRY(verifyBelow(child, fd.get(), expectedDevice, hooks));
    return {};
}

VerifiedFolderChain extended(const VerifiedFolderChain& chain, const RemovalNode& node) {
    auto longer = chain;
    longer.url = node.path;
    longer.components.push_back(node.name);
    longer.identities.push_back(node.identity);
    return longer;
}

RemovalPlanResult<void> removeBelow(const RemovalNode& node, int parentFd, const VerifiedFolderChain& parentChain,
                                    std::uint64_t expectedDevice, const RemovalHooks& hooks) {
    if (!node.identity.isDirectory()) {
        VELMAR_TRY(verifyNode(node, parentFd, expectedDevice, hooks, Comparison::removal));
        if (::unlinkat(parentFd, node.name.c_str(), 0) != 0) return failed(RemovalPlanStep::removing, node.path, errno);
        return {};
    }
    {
        // The folder's entries are reached through the folder just checked.
        auto folder = VELMAR_TRY(verifyNode(node, parentFd, expectedDevice, hooks, Comparison::removal));
        const auto chain = extended(parentChain, node);
        for (const auto& child : node.children)
            VELMAR_TRY(removeBelow(child, folder.get(), chain, expectedDevice, hooks));
    }
    // The folder itself goes only while its chain from "/" is still the verified one.
    auto parent = VELMAR_TRY(reopenChain(parentChain, hooks));
    VELMAR_TRY(verifyNode(node, parent.get(), expectedDevice, hooks, Comparison::removal));
    if (::unlinkat(parent.get(), node.name.c_str(), AT_REMOVEDIR) != 0)
        return failed(RemovalPlanStep::removing, node.path, errno);
    return {};
}

bool isWithin(const fsys::path& path, const fsys::path& root) {
    const auto& text = path.native();
    const auto& prefix = root.native();
    if (text == prefix || prefix == "/") return true;
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text[prefix.size()] == '/';
}

}  // namespace

RemovalPlanResult<RemovalPlan> planRemoval(const fsys::path& target, const fsys::path& allowedRoot,
                                           std::uint64_t expectedDevice, std::uint64_t expectedInode,
                                           const RemovalHooks& hooks) {
    auto standardized = target.lexically_normal();
    if (!standardized.has_filename() && standardized.has_relative_path())
        standardized = standardized.parent_path();  // a trailing "/"
    if (!standardized.is_absolute() || standardized == "/") return failed(RemovalPlanStep::targetPath, standardized, EINVAL);

    const auto parentPath = standardized.parent_path();
    auto parent = canonicalPath(parentPath);
    if (!parent) return chainFailed(RemovalPlanStep::resolving, {ChainFailure::resolving, parentPath, parent.error()});
    auto root = canonicalPath(allowedRoot);
    if (!root) return chainFailed(RemovalPlanStep::resolving, {ChainFailure::resolving, allowedRoot, root.error()});
    if (!isWithin(*parent, *root)) return failed(RemovalPlanStep::outsideRoot, standardized, EXDEV);
    const auto name = standardized.filename().string();
    if (!isSingleComponent(name)) return failed(RemovalPlanStep::targetPath, standardized, EINVAL);

    auto chain = openVerifiedFolderChain(*parent, [&hooks](const fsys::path& path, std::uint64_t device) {
        return deviceOf(hooks, path, device);
    });
    if (!chain) return chainFailed(RemovalPlanStep::openingChain, std::move(chain).error());
    auto parentFd = VELMAR_TRY(reopenChain(*chain, hooks));
    auto node = VELMAR_TRY(snapshot(name, *parent / name, parentFd.get(), expectedDevice, hooks, 0));
    if (node.identity.device != expectedDevice || node.identity.inode != expectedInode ||
        S_ISLNK(node.identity.type))
        return failed(RemovalPlanStep::targetChanged, node.path, ESTALE);
    return RemovalPlan{std::move(*chain), std::move(node), expectedDevice};
}

RemovalPlanResult<void> verifyRemovalTree(const RemovalPlan& plan, const RemovalHooks& hooks) {
    auto parent = VELMAR_TRY(reopenChain(plan.parentChain, hooks));
    return verifyBelow(plan.root, parent.get(), plan.expectedDevice, hooks);
}

RemovalPlanResult<void> removePlannedTree(const RemovalPlan& plan, const RemovalHooks& hooks) {
    auto parent = VELMAR_TRY(reopenChain(plan.parentChain, hooks));
    return removeBelow(plan.root, parent.get(), plan.parentChain, plan.expectedDevice, hooks);
}

RemovalPlanResult<void> removeVerifiedTarget(const fsys::path& target, const fsys::path& allowedRoot,
                                             std::uint64_t expectedDevice, std::uint64_t expectedInode,
                                             const RemovalHooks& hooks) {
    auto plan = VELMAR_TRY(planRemoval(target, allowedRoot, expectedDevice, expectedInode, hooks));
    if (hooks.eventHandler) {
        if (auto handled = hooks.eventHandler(RemovalEvent::afterRemovalSnapshot, plan.root.path); !handled)
            return unexpected(RemovalPlanError{RemovalPlanStep::event, plan.root.path, handled.error(), std::nullopt});
    }
    VELMAR_TRY(verifyRemovalTree(plan, hooks));
    return removePlannedTree(plan, hooks);
}

}  // namespace velmar::fs
