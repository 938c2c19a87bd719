/*
 * Adds, swaps and removes application bundles in a locked folder so that a half-written bundle
 * never appears under its final name. open() takes the lock, clears old staging folders and lists
 * the names; stage() then writes a bundle into a private staging folder, and one of the commit
 * methods renames it into place. A commit needs a stage() of the same folder name before it.
 * names_ follows each successful commit or removal, so callers can pick free names from it. The
 * staging folder is made on first use and removed by the destructor.
 */
#include "helper/applicationsync/ApplicationsFolder.h"

#include "helper/applicationsync/SystemDesktopEntries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeRemoval.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/SecureRandom.h"
#include "platform/values/Try.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

namespace {

constexpr std::uint64_t largestInfoFile = 4ull * 1024 * 1024;
constexpr mode_t folderMode = 0755;
constexpr char syncStagingPrefixText[] = ".velmar-sync-";

fs::TreeRemoval onlyAFolder() {
    fs::TreeRemoval removal;
    removal.folderOnly = true;
    return removal;
}

// Mode bits 022 are write access for group and others: 0755 passes, 0775 leaves 020 and is
// refused.
bool isRootOwnedUnshared(const fs::FileStatus& status) { return status.uid == 0 && (status.mode & 022) == 0; }

Status fromRemoval(const fs::RemovalResult<bool>& removed) {
    if (removed) return {};
    return unexpected(removed.error().error);
}

// The folders a bundle's files lie in, each made once, parents first.
Status makeFolders(int bundleFd, const GeneratedBundleContents& contents) {
    // The set removes duplicates and sorts a parent before its children, since a prefix sorts
    // first: "Contents/MacOS/run" yields "Contents", then "Contents/MacOS". A file without a slash
    // adds nothing.
    std::set<std::string> folders;
    for (const auto& file : contents.files)
        for (auto slash = file.relative.find('/'); slash != std::string::npos; slash = file.relative.find('/', slash + 1))
            folders.insert(file.relative.substr(0, slash));
    for (const auto& folder : folders) {
        auto [parent, name] = fs::splitRelative(folder);
        auto parentFd = VELMAR_TRY(fs::openBeneath(bundleFd, parent, O_RDONLY | O_DIRECTORY));
        if (::mkdirat(parentFd.get(), name.c_str(), folderMode) != 0) return unexpected(fs::systemError(folder, errno));
        // mkdirat's mode is cut down by the process umask, so the mode is set again to be exactly
        // 0755.
        if (::fchmodat(parentFd.get(), name.c_str(), folderMode, 0) != 0) return unexpected(fs::systemError(folder, errno));
    }
    return {};
}

}  // namespace

Expected<std::optional<ApplicationsFolder>> ApplicationsFolder::open(const SystemPaths& paths, bool create) {
    const auto path = paths.resolve("/Applications");
    std::error_code error;
    // A missing folder without `create` is a normal result, an empty optional, and not an error.
    if (!fsys::exists(path, error) && !create) return std::optional<ApplicationsFolder>();
    // Made where missing, with the folders above it, root's and 0755, through root's folders
    // only.
    fs::UniqueFd top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return unexpected(fs::systemError("/", errno));
    // The root-owned rule holds for each call; creating missing folders is added only when the
    // caller asked for it.
    fs::FolderChase chase(fs::WalkFlags::rootOwnedOnly | (create ? fs::WalkFlags::createMissing : fs::WalkFlags::none),
                          folderMode);
    chase.shown = "/";
    auto chased = fs::chaseFolders(top.get(), path.relative_path().string(), chase);
    if (!chased) return unexpected(chased.error().error);
    fs::UniqueFd folder = std::move(*chased);
    auto status = VELMAR_TRY(fs::statFd(folder.get()));
    if (!isRootOwnedUnshared(status)) return failure(path.string() + ": not a folder of root's alone", EPERM);
    // Taken before the listing, so another sync cannot change the names between reading and use.
    // The call waits while another holder has the lock, which lasts as long as the descriptor kept
    // in folder_.
    if (::flock(folder.get(), LOCK_EX) != 0) return unexpected(fs::systemError(path.string(), errno));

    auto listed = VELMAR_TRY(fs::sortedEntryNames(folder.get()));
    std::set<std::string> names;
    for (auto& entry : listed) {
        // What an interrupted sync left: its own staging folders, root's, go now.
        if (entry.starts_with(syncStagingPrefixText)) {
            auto staged = fs::statAt(folder.get(), entry);
            // Something with the staging prefix that is not a folder of root's is left alone and
            // counted among the names like any other entry.
            if (staged && staged->isDirectory() && staged->uid == 0) {
                (void)fs::removeTreeAt(folder.get(), entry, onlyAFolder());
                continue;
            }
        }
        names.insert(std::move(entry));
    }
    return std::optional<ApplicationsFolder>(ApplicationsFolder(std::move(folder), std::move(names)));
}

ApplicationsFolder::ApplicationsFolder(fs::UniqueFd folder, std::set<std::string> names)
    : folder_(std::move(folder)), names_(std::move(names)) {}

// staging_ is closed before its tree is removed. The folder_ test comes first because a defaulted
// move leaves stagingName_ engaged in the source object, which must not delete the folder its
// successor uses.
ApplicationsFolder::~ApplicationsFolder() {
    if (folder_ && stagingName_) {
        staging_.reset();
        (void)fs::removeTreeAt(folder_.get(), *stagingName_, onlyAFolder());
    }
}

std::vector<ExistingGeneratedBundle> ApplicationsFolder::generatedBundles() const {
    std::vector<ExistingGeneratedBundle> bundles;
    // Whatever fails a test here is skipped without an error but stays in names_, so its name
    // still counts as taken and the sync does not treat the bundle as its own.
    for (const auto& name : names_) {
        if (name.starts_with('.') || !name.ends_with(".app")) continue;
        auto status = fs::statAt(folder_.get(), name);
        if (!status || !status->isDirectory() || !isRootOwnedUnshared(*status)) continue;
        auto bytes = fs::readFileBeneath(folder_.get(), name + "/Contents/Info.plist", largestInfoFile);
        if (!bytes) continue;
        auto info = plist::parse(*bytes);
        if (!info) continue;
        const auto* key = info->find(desktop::generatedBundleKey);
        if (!key) continue;
        if (auto generated = desktop::GeneratedBundleInfo::fromPropertyList(*key))
            bundles.push_back({name, std::move(*generated)});
    }
    return bundles;
}

Expected<int> ApplicationsFolder::stagingFolder() {
    if (staging_) return staging_.get();
    std::string name = syncStagingPrefixText;
    // Each random byte gives one hex digit from its low four bits (0xa7 gives "7"), so eight bytes
    // make an eight-digit suffix.
    for (auto octet : secureRandomBytes(8)) name += "0123456789abcdef"[octet & 0x0f];
    // Mode 0700 keeps other users out of bundles that are still being written.
    if (::mkdirat(folder_.get(), name.c_str(), 0700) != 0) return unexpected(fs::systemError(name, errno));
    // Recorded before the folder is opened, so the destructor removes it even if the open fails.
    stagingName_ = name;
    staging_ = VELMAR_TRY(fs::openFolderAt(folder_.get(), name));
    return staging_.get();
}

// Clears a leftover of the same name, builds the folders, writes the files as root's and flushes
// the file system once at the end. On failure the partial bundle stays in staging, where the next
// stage() of that name or the destructor removes it.
Status ApplicationsFolder::stage(const GeneratedBundleContents& contents, const std::string& folderName) {
    const int staging = VELMAR_TRY(stagingFolder());
    (void)fs::removeTreeAt(staging, folderName);
    if (::mkdirat(staging, folderName.c_str(), folderMode) != 0) return unexpected(fs::systemError(folderName, errno));
    if (::fchmodat(staging, folderName.c_str(), folderMode, 0) != 0)
        return unexpected(fs::systemError(folderName, errno));
    auto bundle = VELMAR_TRY(fs::openFolderAt(staging, folderName));
    VELMAR_TRY(makeFolders(bundle.get(), contents));
    for (const auto& file : contents.files) {
        auto [folder, name] = fs::splitRelative(file.relative);
        auto folderFd = VELMAR_TRY(fs::openBeneath(bundle.get(), folder, O_RDONLY | O_DIRECTORY));
        // Not flushed one by one: the whole staging folder is flushed once before commits.
        VELMAR_TRY(fs::writeFileAtomicallyAt(folderFd.get(), name, Bytes(file.bytes.begin(), file.bytes.end()), file.mode,
                                             fs::FileOwner{0, 0}, fs::WriteDurability::unflushed));
    }
    // A bundle is complete on disk before it takes its name.
    if (::syncfs(bundle.get()) != 0) return unexpected(fs::systemError(folderName, errno));
    return {};
}

Status ApplicationsFolder::discardStaged(const std::string& folderName) {
    if (!staging_) return {};
    return fromRemoval(fs::removeTreeAt(staging_.get(), folderName));
}

// Fails if the name is already held in the folder, so a bundle that is not the sync's cannot be
// overwritten. names_ gains the name only after the rename has succeeded.
Status ApplicationsFolder::commitNew(const std::string& folderName) {
    const int staging = VELMAR_TRY(stagingFolder());
    VELMAR_TRY(fs::renameNoReplaceAt(staging, folderName, folder_.get(), folderName));
    names_.insert(folderName);
    return {};
}

Status ApplicationsFolder::commitReplacing(const std::string& folderName) {
    const int staging = VELMAR_TRY(stagingFolder());
    // After the exchange the old bundle lies in staging under the same name, so discarding
    // folderName there deletes the old one and not the new. names_ needs no change, as the name is
    // still held.
    VELMAR_TRY(fs::exchangeAt(staging, folderName, folder_.get(), folderName));
    return discardStaged(folderName);
}

Status ApplicationsFolder::commitRenaming(const std::string& newName, const std::string& oldName) {
    // The new bundle goes in first: if that fails, the old one is still in place. If only the
    // removal fails, both remain and the error is returned.
    VELMAR_TRY(commitNew(newName));
    return remove(oldName);
}

Status ApplicationsFolder::remove(const std::string& folderName) {
    const int staging = VELMAR_TRY(stagingFolder());
    (void)fs::removeTreeAt(staging, folderName);
    // Renaming out of the folder first means the bundle vanishes from view whole, instead of being
    // deleted file by file in place. The name is dropped from names_ at once, even if the deletion
    // in staging then fails.
    VELMAR_TRY(fs::renameNoReplaceAt(folder_.get(), folderName, staging, folderName));
    names_.erase(folderName);
    return discardStaged(folderName);
}

}  // namespace velmar::helper
