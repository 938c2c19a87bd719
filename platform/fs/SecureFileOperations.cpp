/*
 * Records what an entry or a chain of folders looks like, and later refuses to act when the disk
 * no longer agrees. A chain is resolved once, then walked from "/" with the identity of each step
 * kept; reopening walks the recorded components again and compares step by step, handing back a
 * descriptor only when they agree. The reads, renames and moves start from folder descriptors the
 * caller already holds and reject a name that is not a single component before touching the disk.
 * No state is kept between calls: what must be remembered lives in the chain or identity the
 * caller passes back.
 */
#include "platform/fs/SecureFileOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::fs {

namespace {

constexpr int folderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

// Iterating an absolute path yields "/" first, which is dropped here because the walk starts from
// an open "/": "/usr/lib" gives "usr" and "lib", and "/" alone gives an empty list.
std::vector<std::string> componentsBelowRoot(const std::filesystem::path& path) {
    std::vector<std::string> components;
    for (const auto& component : path)
        if (component != "/") components.push_back(component.string());
    return components;
}

// The walked path of a failed chain step: the error's text up to its system text.
std::filesystem::path walkedPath(const Error& error) { return error.message.substr(0, error.message.rfind(": ")); }

}  // namespace

bool EntryIdentity::isDirectory() const { return S_ISDIR(type); }

// The device comes in separately because callers may have mapped it; the status record's own
// number is not used. The mode is split in two: 0100644 becomes type 0100000 and permissions 0644.
EntryIdentity EntryIdentity::of(const FileStatus& status, std::uint64_t device) {
    EntryIdentity identity;
    identity.device = device;
    identity.inode = status.inode;
    identity.type = static_cast<std::uint16_t>(status.mode & S_IFMT);
    identity.permissions = static_cast<std::uint16_t>(status.mode & 07777);
    identity.userID = status.uid;
    identity.groupID = status.gid;
    identity.flags = static_cast<std::uint32_t>(status.attributes);
    identity.size = static_cast<std::int64_t>(status.size);
    identity.modificationSeconds = status.modifiedSeconds;
    identity.modificationNanoseconds = status.modifiedNanoseconds;
    identity.changeSeconds = status.changedSeconds;
    identity.changeNanoseconds = status.changedNanoseconds;
    return identity;
}

// Leniency needs both sides to be folders; a folder replaced by a file falls through to the full
// comparison and fails on its type. Even leniently, a changed owner, mode or flag is a mismatch.
// For everything else the change time counts too, so a write or chmod since the recording shows.
bool identitiesMatch(const EntryIdentity& current, const EntryIdentity& recorded, bool lenientForDirectories) {
    if (lenientForDirectories && current.isDirectory() && recorded.isDirectory()) {
        return current.device == recorded.device && current.inode == recorded.inode && current.type == recorded.type &&
               current.permissions == recorded.permissions && current.userID == recorded.userID &&
               current.groupID == recorded.groupID && current.flags == recorded.flags;
    }
    return current == recorded;
}

std::uint64_t unchangedDeviceNumber(const std::filesystem::path&, std::uint64_t device) { return device; }

Expected<std::filesystem::path> canonicalPath(const std::filesystem::path& path) {
    // Given a null buffer, realpath allocates the result, which is freed once copied. It fails
    // with ENOENT when a component does not exist.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return unexpected(systemError(path.string(), errno));
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

namespace {

// Walks the chain's components from "/", each step seen by `check`.
Expected<UniqueFd, ChainError> walkChain(const std::vector<std::string>& components,
                                         const std::function<std::optional<ChainFailure>(const WalkStep&)>& check) {
    UniqueFd root(::open("/", folderFlags));
    if (!root) return unexpected(ChainError{ChainFailure::opening, "/", systemError("/", errno)});
    // The walk's callback can return only an Error, so the reason and path of a refusal are kept
    // here on the side.
    std::optional<ChainError> refusal;
    auto walked = walkFolders(root.get(), "/", components, WalkFlags::none, [&](const WalkStep& step) -> Status {
        if (auto failed = check(step)) {
            const int errorNumber = *failed == ChainFailure::notAFolder ? ENOTDIR : ESTALE;
            refusal = ChainError{*failed, step.walked, systemError(step.walked.string(), errorNumber)};
            return unexpected(refusal->error);
        }
        return {};
    });
    // A refusal by `check` is looked at first, as otherwise it would be reported as a failure to
    // open.
    if (refusal) return unexpected(std::move(*refusal));
    if (!walked) return unexpected(ChainError{ChainFailure::opening, walkedPath(walked.error()), walked.error()});
    return std::move(*walked);
}

}  // namespace

Expected<VerifiedFolderChain, ChainError> openVerifiedFolderChain(const std::filesystem::path& path,
                                                                  const DeviceNumberFunction& deviceNumber) {
    auto canonical = canonicalPath(path);
    if (!canonical) return unexpected(ChainError{ChainFailure::resolving, path, canonical.error()});
    VerifiedFolderChain chain;
    chain.url = *canonical;
    chain.components = componentsBelowRoot(*canonical);
    auto walked = walkChain(chain.components, [&](const WalkStep& step) -> std::optional<ChainFailure> {
        if (!step.status.isDirectory()) return ChainFailure::notAFolder;
        // Identities are appended in walk order, which is what lets the reopening match them by
        // position alone.
        chain.identities.push_back(EntryIdentity::of(step.status, deviceNumber(step.walked, step.status.device)));
        return std::nullopt;
    });
    if (!walked) return unexpected(std::move(walked).error());
    return chain;
}

// The path is not resolved again: the recorded canonical components are walked as they stand, so a
// folder since swapped for a link cannot lead to a new place.
Expected<UniqueFd, ChainError> reopenVerifiedFolderChain(const VerifiedFolderChain& chain,
                                                         const DeviceNumberFunction& deviceNumber) {
    std::size_t index = 0;
    return walkChain(chain.components, [&](const WalkStep& step) -> std::optional<ChainFailure> {
        auto current = EntryIdentity::of(step.status, deviceNumber(step.walked, step.status.device));
        // The bounds test must come first, since the comparison indexes the vector and moves
        // `index` on. The lenient comparison lets entries come and go in these folders without
        // failing the chain.
        if (index >= chain.identities.size() || !identitiesMatch(current, chain.identities[index++], true) ||
            !step.status.isDirectory())
            return ChainFailure::changed;
        return std::nullopt;
    });
}

// --- Reads, renames and moves -------------------------------------------------------------

Expected<Bytes> readFileAt(int folderFd, std::string_view name, std::uint64_t maximumSize) {
    if (!isSingleComponent(name)) return unexpected(systemError(std::string(name), EINVAL));
    return readFileBeneath(folderFd, name, maximumSize);
}

Expected<FileIdentity> folderIdentityAt(int folderFd, std::string_view name) {
    if (!isSingleComponent(name)) return unexpected(systemError(std::string(name), EINVAL));
    auto status = statAt(folderFd, std::string(name));
    if (!status) return unexpected(systemError(std::string(name), status.error().systemCode));
    if (!status->isDirectory()) return unexpected(systemError(std::string(name), ENOTDIR));
    return identityOf(*status);
}

// Unlike the moves below, a plain renameat replaces an existing file of that name in the
// destination.
Status renameEntryAt(int sourceFd, std::string_view name, int destinationFd) {
    if (!isSingleComponent(name)) return unexpected(systemError(std::string(name), EINVAL));
    const std::string entry(name);
    if (::renameat(sourceFd, entry.c_str(), destinationFd, entry.c_str()) != 0)
        return unexpected(systemError(entry, errno));
    return {};
}

Status moveVerifiedFolder(std::string_view name, FileIdentity expected, int sourceFd, int destinationFd) {
    if (!isSingleComponent(name)) return unexpected(systemError(std::string(name), EINVAL));
    const std::string entry(name);
    auto before = folderIdentityAt(sourceFd, name);
    // A folder that is gone and one that is another folder both give ESTALE.
    if (!before || *before != expected) return unexpected(systemError(entry, ESTALE));
    if (auto moved = renameNoReplaceAt(sourceFd, entry, destinationFd, entry); !moved)
        return unexpected(systemError(entry, moved.error().systemCode));
    // The rename goes by name, so another folder could take that name after the first check.
    // Looking again at the destination shows which folder was really moved.
    auto after = folderIdentityAt(destinationFd, name);
    if (!after || *after != expected) {
        (void)renameNoReplaceAt(destinationFd, entry, sourceFd, entry);
        return unexpected(systemError(entry, ESTALE));
    }
    return {};
}

Status renameWithoutReplacing(int folderFd, std::string_view oldName, std::string_view newName) {
    if (!isSingleComponent(oldName) || !isSingleComponent(newName))
        return unexpected(systemError(std::string(oldName), EINVAL));
    const std::string from(oldName), to(newName);
    // This early look also gives EEXIST when both names are the same existing entry. The error
    // names the old entry, not the one in the way.
    if (statAt(folderFd, to)) return unexpected(systemError(from, EEXIST));
    // RENAME_NOREPLACE closes the window between the check above and the rename.
    if (auto renamed = renameNoReplaceAt(folderFd, from, folderFd, to); !renamed)
        return unexpected(systemError(from, renamed.error().systemCode));
    return {};
}

}  // namespace velmar::fs
