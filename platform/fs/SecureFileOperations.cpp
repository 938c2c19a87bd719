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

auto removalFailure(RemovalStep step, std::string_view name, int errorNumber) {
    return unexpected(RemovalError{step, std::string(name), systemError(std::string(name), errorNumber)});
}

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
    std::optional<ChainError> refusal;
    auto walked = walkFolders(root.get(), "/", components, WalkFlags::none, [&](const WalkStep& step) -> Status {
        if (auto failed = check(step)) {
            const int errorNumber = *failed == ChainFailure::notAFolder ? ENOTDIR : ESTALE;
            refusal = ChainError{*failed, step.walked, systemError(step.walked.string(), errorNumber)};
            return unexpected(refusal->error);
        }
        return {};
    });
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
        chain.identities.push_back(EntryIdentity::of(step.status, deviceNumber(step.walked, step.status.device)));
        return std::nullopt;
    });
    if (!walked) return unexpected(std::move(walked).error());
    return chain;
}

Expected<UniqueFd, ChainError> reopenVerifiedFolderChain(const VerifiedFolderChain& chain,
                                                         const DeviceNumberFunction& deviceNumber) {
    std::size_t index = 0;
    return walkChain(chain.components, [&](const WalkStep& step) -> std::optional<ChainFailure> {
        auto current = EntryIdentity::of(step.status, deviceNumber(step.walked, step.status.device));
        if (index >= chain.identities.size() || !identitiesMatch(current, chain.identities[index++], true) ||
            !step.status.isDirectory())
            return ChainFailure::changed;
        return std::nullopt;
    });
}

// --- Removal ------------------------------------------------------------------------------

namespace {

// `depth` counts the folders above the one being removed, from the folder the removal was asked for.
Expected<void, RemovalError> removeFolderOnDevice(int parentFd, std::string_view name, dev_t device,
                                                  const FolderRemoval& removal, int depth);

Expected<void, RemovalError> removeContents(int folderFd, dev_t device, int depth) {
    auto names = sortedEntryNames(folderFd);
    if (!names) return removalFailure(RemovalStep::listing, ".", names.error().systemCode);
    for (const auto& child : *names) {
        auto status = statAt(folderFd, child);
        if (!status) return removalFailure(RemovalStep::inspectingEntry, child, status.error().systemCode);
        if (status->isDirectory()) {
            if (auto removed = removeFolderOnDevice(folderFd, child, device, {}, depth + 1); !removed) return removed;
        } else if (::unlinkat(folderFd, child.c_str(), 0) != 0) {
            return removalFailure(RemovalStep::removingEntry, child, errno);
        }
    }
    return {};
}

// Empties the opened folder and removes its name from the parent, provided the name still
// refers to the folder that was opened.
Expected<void, RemovalError> emptyAndRemove(std::string_view name, int parentFd, int folderFd, FileIdentity reference,
                                            const FolderCallback& beforeRemovalAttempt, int depth) {
    const std::string entry(name);
    constexpr int attempts = 3;
    for (int pass = 0; pass < attempts; ++pass) {
        if (auto emptied = removeContents(folderFd, reference.device, depth); !emptied) return emptied;
        if (beforeRemovalAttempt) {
            if (auto hooked = beforeRemovalAttempt(folderFd); !hooked) return hooked;
        }
        auto current = statAt(parentFd, entry);
        if (!current || identityOf(*current) != reference || !current->isDirectory())
            return removalFailure(RemovalStep::changed, name, ESTALE);
        if (::unlinkat(parentFd, entry.c_str(), AT_REMOVEDIR) == 0) return {};
        const int errorNumber = errno;
        // Entries that appeared meanwhile get another pass.
        if (errorNumber == ENOTEMPTY && pass + 1 < attempts) continue;
        return removalFailure(RemovalStep::removing, name, errorNumber);
    }
    return {};
}

Expected<void, RemovalError> removeFolderOnDevice(int parentFd, std::string_view name, dev_t device,
                                                  const FolderRemoval& removal, int depth) {
    if (!isSingleComponent(name)) return removalFailure(RemovalStep::naming, name, EINVAL);
    // Its contents would lie deeper than any walk goes (as `visitTree` counts).
    if (depth >= maximumTreeDepth) return removalFailure(RemovalStep::nestingTooDeep, name, ELOOP);
    auto opened = openFolderAt(parentFd, name);
    if (!opened) return removalFailure(RemovalStep::opening, name, opened.error().systemCode);
    const int fd = opened->get();
    auto reference = statFd(fd);
    if (!reference) return removalFailure(RemovalStep::identifying, name, reference.error().systemCode);
    if (reference->device != device) return removalFailure(RemovalStep::crossingDevice, name, EXDEV);
    // The whole tree is measured before anything in it goes; any other failure of the
    // measuring walk is left for the removal itself to meet and report.
    if (depth == 0) {
        if (auto fits = checkTreeDepth(fd); !fits && fits.error().systemCode == ELOOP)
            return removalFailure(RemovalStep::nestingTooDeep, name, ELOOP);
    }

    std::optional<mode_t> keptMode;
    if (removal.freezesWrites && ::geteuid() == 0) {
        const mode_t mode = reference->mode & 07777;
        if (::fchmod(fd, mode & 07555) != 0) return removalFailure(RemovalStep::freezing, name, errno);
        keptMode = mode;
    }

    Expected<void, RemovalError> result;
    if (removal.inspectOpened) result = removal.inspectOpened(fd);
    if (result)
        result = emptyAndRemove(name, parentFd, fd, identityOf(*reference), removal.beforeRemovalAttempt, depth);

    if (!result && keptMode && ::fchmod(fd, *keptMode) != 0) return removalFailure(RemovalStep::restoring, name, errno);
    return result;
}

}  // namespace

Expected<void, RemovalError> removeFolderAt(int parentFd, std::string_view name, const FolderRemoval& removal) {
    auto parent = statFd(parentFd);
    if (!parent) return removalFailure(RemovalStep::identifying, ".", parent.error().systemCode);
    return removeFolderOnDevice(parentFd, name, parent->device, removal, 0);
}

Expected<bool, RemovalError> removeEntryAt(int parentFd, std::string_view name) {
    if (!isSingleComponent(name)) return removalFailure(RemovalStep::naming, name, EINVAL);
    auto status = statAt(parentFd, std::string(name));
    if (!status) {
        if (status.error().systemCode == ENOENT) return false;
        return removalFailure(RemovalStep::identifying, name, status.error().systemCode);
    }
    if (status->isDirectory()) {
        if (auto removed = removeFolderAt(parentFd, name); !removed) return unexpected(std::move(removed).error());
        return true;
    }
    // Flag 0: a symbolic link is removed itself, never what it points to.
    if (::unlinkat(parentFd, std::string(name).c_str(), 0) != 0) return removalFailure(RemovalStep::unlinking, name, errno);
    return true;
}

Expected<bool> removeEmptyFolderAt(int folderFd, std::string_view name) {
    if (!isSingleComponent(name)) return unexpected(systemError(std::string(name), EINVAL));
    if (::unlinkat(folderFd, std::string(name).c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno == ENOENT || errno == ENOTEMPTY) return false;
    return unexpected(systemError(std::string(name), errno));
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
    if (!before || *before != expected) return unexpected(systemError(entry, ESTALE));
    if (auto moved = renameNoReplaceAt(sourceFd, entry, destinationFd, entry); !moved)
        return unexpected(systemError(entry, moved.error().systemCode));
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
    if (statAt(folderFd, to)) return unexpected(systemError(from, EEXIST));
    // RENAME_NOREPLACE closes the window between the check above and the rename.
    if (auto renamed = renameNoReplaceAt(folderFd, from, folderFd, to); !renamed)
        return unexpected(systemError(from, renamed.error().systemCode));
    return {};
}

}  // namespace velmar::fs
