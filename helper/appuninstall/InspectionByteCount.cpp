/*
 * Measures how many bytes each item of an uninstall plan holds and, on the same walk, tallies the
 * files that look like the user's own. countBytes starts a pool of workers that draw item indexes
 * from one counter; for each item a worker sets up a time budget and a measurement, which walks
 * the tree through open descriptors. The result is either a total or the reason there is none, so
 * a walk that stopped early never passes for a size. Workers share the clock and the cancellation
 * check through the coordinator's lock, and items and targets are written only after the pool has
 * joined.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <variant>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/desktopentry/LeftoverFileKinds.h"
#include "platform/desktopentry/UserFileContents.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using protocol::ApplicationUninstallItemSizeState;
using protocol::HelperErrorCode;

namespace {

// No size for a reason other than permission: time ran out, the walk was cancelled, an entry
// changed or vanished, or the sum overflowed.
struct Unavailable {};
struct DiskAccessRequired {};
using ByteCountOutcome = std::variant<std::uint64_t, Unavailable, DiskAccessRequired>;

// Only EACCES and EPERM mean that access is lacking; ENOENT or ELOOP, for instance, gives
// Unavailable.
ByteCountOutcome outcomeOfErrno(int errorNumber) {
    if (errorNumber == EACCES || errorNumber == EPERM) return DiskAccessRequired{};
    return Unavailable{};
}

ByteCountOutcome outcomeOfError(const Error& error) { return outcomeOfErrno(error.systemCode); }

// The clock and the cancellation check, asked by every worker under one lock.
class ByteCountCoordinator {
public:
    ByteCountCoordinator(std::function<double()> now, CancellationCheck isCancelled)
        : now_(std::move(now)), isCancelled_(std::move(isCancelled)) {}
    // The callback runs with the lock held, so it must not come back into this object: the mutex
    // is not recursive. A slow callback holds up the other workers.
    double now() {
        std::lock_guard guard(lock_);
        return now_();
    }
    bool isCancelled() {
        std::lock_guard guard(lock_);
        // An empty callback means that nothing can cancel the count.
        return isCancelled_ && isCancelled_();
    }

private:
    std::mutex lock_;
    std::function<double()> now_;
    CancellationCheck isCancelled_;
};

// The time left for one item; once it says no it stays no.
class ByteCountBudget {
public:
    // The deadline is a moment on the coordinator's clock, not a duration.
    ByteCountBudget(ByteCountCoordinator& coordinator, double deadline) : coordinator_(coordinator), deadline_(deadline) {}
    bool allows() {
        if (stopped_) return false;
        // Reaching the deadline exactly already stops. The negated comparison also stops on a NaN,
        // which a plain "now >= deadline" would let through.
        if (coordinator_.isCancelled() || !(coordinator_.now() < deadline_)) stopped_ = true;
        return !stopped_;
    }

private:
    ByteCountCoordinator& coordinator_;
    double deadline_;
    // Not guarded by a lock: a budget belongs to the one worker that made it.
    bool stopped_ = false;
};

// A file's first bytes, for what they tell of it; none where they cannot be read.
std::optional<std::string> headOf(int fd) {
    std::string head(desktop::userFileHeadSize, '\0');
    // One read at offset 0 that leaves the descriptor's position alone. A short read is accepted
    // and the text cut to it, so an empty file gives an empty head, which differs from none.
    const auto read = ::pread(fd, head.data(), head.size(), 0);
    if (read < 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(read));
    return head;
}

// One item's size and, seen on the same walk, what it holds of the user's own by what its
// entries hold and their names (`desktop::tellLeftoverFile`): an item not measured whole may
// hold anything. A cache's contents are not read.
class ItemMeasurement {
public:
    // Budget, iterator and suffixes are kept as references and must outlive the measurement.
    ItemMeasurement(ByteCountBudget& budget, std::uint64_t device, const DirectoryEntryIterating& iterate,
                    const desktop::DocumentSuffixes& opened, bool readsContents)
        : budget_(budget), device_(device), iterate_(iterate), opened_(opened), readsContents_(readsContents) {}

    const desktop::UserFileTally& userFiles() const { return userFiles_; }

    ByteCountOutcome measureTarget(const fsys::path& path) {
        auto outcome = measureTargetOnce(path);
        // Files tallied before the failure stay counted, but the tally no longer claims to cover
        // the item.
        if (!std::holds_alternative<std::uint64_t>(outcome)) userFiles_.complete = false;
        return outcome;
    }

private:
    ByteCountOutcome measureTargetOnce(const fsys::path& path) {
        if (!budget_.allows()) return Unavailable{};
        auto status = fs::statPath(path);
        if (!status) return outcomeOfError(status.error());
        // The device comes from the plan's target; an item now found on another file system is not
        // the one that was planned.
        if (static_cast<std::uint64_t>(status->device) != device_) return Unavailable{};
        if (status->isRegular()) {
            // O_NONBLOCK keeps the open from waiting should a FIFO have taken the file's place
            // since the status was read.
            auto opened = fs::openFromRoot(path, O_RDONLY | O_NONBLOCK | readingFlags(), fs::WalkFlags::none);
            if (!opened) return outcomeOfError(opened.error());
            auto size = sizeOfOpenFile(opened->get(), *status);
            if (!size) return Unavailable{};
            tallyFile(path.filename().string(), path.parent_path().filename().string(), opened->get(), *size);
            return *size;
        }
        // Done before the type is settled, so a folder that cannot be opened, or an entry that is
        // no folder at all, still counts by its name.
        tallyFolder(path.filename().string(), status->isDirectory());
        if (status->isDirectory()) {
            auto opened = fs::openFromRoot(path, O_RDONLY | O_DIRECTORY, fs::WalkFlags::none);
            if (!opened) return outcomeOfError(opened.error());
            auto seen = fs::statFd(opened->get());
            // The status came from the path and the descriptor from a later open; differing
            // identities mean the folder was replaced in between, and its contents are not
            // counted.
            if (!seen || !seen->isDirectory() || fs::identityOf(*seen) != fs::identityOf(*status)) return Unavailable{};
            return measureDirectory(opened->get(), path.filename().string(), 0);
        }
        return Unavailable{};
    }

    // Root reads a user's file without marking it read.
    int readingFlags() const { return readsContents_ && ::geteuid() == 0 ? O_NOATIME : 0; }

    void tallyFolder(const std::string& name, bool isFolder) {
        if (auto kind = desktop::userFileKindOf(name, isFolder, opened_)) userFiles_.add(*kind);
    }

    // `fd`: the file, or -1 for a link, which counts by its name.
    void tallyFile(const std::string& name, const std::string& folderName, int fd, std::uint64_t size) {
        std::optional<std::string> head;
        // For a link or an item whose contents are not read, head stays empty and the verdict
        // rests on the names and the size alone.
        if (fd >= 0 && readsContents_) head = headOf(fd);
        const auto told = desktop::tellLeftoverFile(name, folderName, opened_,
                                                    head ? std::optional<std::string_view>(*head) : std::nullopt, size);
        if (!told.kind) return;
        if (told.isUnsettled) userFiles_.addUnsettled(name, *told.kind);
        else userFiles_.add(*told.kind);
    }

    std::optional<std::uint64_t> sizeOfOpenFile(int fd, const fs::FileStatus& before) const {
        auto status = fs::statFd(fd);
        // The open file must be the very one whose status was read earlier, still regular and on
        // the item's device.
        if (!status || fs::identityOf(*status) != fs::identityOf(before) || !status->isRegular() ||
            static_cast<std::uint64_t>(status->device) != device_)
            return std::nullopt;
        // The size comes from the descriptor, so a file that grew since the first status counts
        // with its newer size.
        return status->size;
    }

    // `depth` counts the folders above this one from the item's top. Each level holds a
    // descriptor and a stack frame: a tree deeper than any walk goes is not measured. The
    // folder's name tells what its entries may be (an MH folder's numbered messages).
    ByteCountOutcome measureDirectory(int folderFd, const std::string& folderName, int depth) {
        // The item's top is depth 0, so with a maximum of N the folders at depths 0 to N-1 are
        // read, and one folder deeper makes the whole item Unavailable.
        if (!budget_.allows() || depth >= fs::maximumTreeDepth) return Unavailable{};
        std::uint64_t total = 0;
        std::optional<ByteCountOutcome> failure;
        // Keeps the reason and returns false, which is how the visitor ends the iteration.
        auto fail = [&](ByteCountOutcome outcome) {
            failure = outcome;
            return false;
        };
        auto visitor = [&](const std::string& name) -> bool {
            // Leaves failure empty; the unfinished iteration then ends as Unavailable at the
            // bottom of this method.
            if (!budget_.allows()) return false;
            auto status = fs::statAt(folderFd, name);
            if (!status) return fail(outcomeOfError(status.error()));
            // What lies on another file system is not removed with the item.
            if (static_cast<std::uint64_t>(status->device) != device_) return true;
            // A link counts by its name as what it stands for, and is not followed.
            if (status->isSymbolicLink()) {
                tallyFile(name, folderName, -1, 0);
                return true;
            }
            std::uint64_t size = 0;
            if (status->isRegular()) {
                fs::UniqueFd file(
                    ::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | readingFlags()));
                // With O_NOFOLLOW, a link put in the file's place since the status was read makes
                // the open fail with ELOOP instead of leading elsewhere.
                if (!file) return fail(outcomeOfErrno(errno));
                auto counted = sizeOfOpenFile(file.get(), *status);
                if (!counted) return fail(Unavailable{});
                size = *counted;
                tallyFile(name, folderName, file.get(), size);
            } else if (status->isDirectory()) {
                tallyFolder(name, true);
                fs::UniqueFd folder(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!folder) return fail(outcomeOfErrno(errno));
                auto seen = fs::statFd(folder.get());
                if (!seen || !seen->isDirectory() || fs::identityOf(*seen) != fs::identityOf(*status))
                    return fail(Unavailable{});
                // Only the size comes back through the return value; the inner folders add to the
                // same userFiles_ directly.
                auto inner = measureDirectory(folder.get(), name, depth + 1);
                if (!std::holds_alternative<std::uint64_t>(inner)) return fail(inner);
                size = std::get<std::uint64_t>(inner);
            } else {
                // Sockets, FIFOs and devices add no bytes and do not end the walk.
                return true;
            }
            // Unsigned addition wraps: a total of 2^64 - 10 plus a size of 15 gives 5, which is
            // less than the total and so shows the overflow.
            if (total + size < total) return fail(Unavailable{});
            total += size;
            return true;
        };
        auto reachedEnd = iterate_(folderFd, [&] { return budget_.allows(); }, visitor);
        if (!reachedEnd)
            return reachedEnd.error().code == HelperErrorCode::diskAccessPermissionRequired
                       ? ByteCountOutcome(DiskAccessRequired{})
                       : ByteCountOutcome(Unavailable{});
        // Looked at before reachedEnd, because the visitor's reason may be DiskAccessRequired,
        // which the plain Unavailable below would hide.
        if (failure) return *failure;
        if (*reachedEnd) return total;
        return Unavailable{};
    }

    ByteCountBudget& budget_;
    std::uint64_t device_;
    const DirectoryEntryIterating& iterate_;
    const desktop::DocumentSuffixes& opened_;
    bool readsContents_;
    desktop::UserFileTally userFiles_;
};

}  // namespace

// The two lists run in parallel: index i in items, targets and the returned tallies means the same
// item.
std::vector<desktop::UserFileTally> ApplicationUninstallEngine::countBytes(
    std::vector<protocol::ApplicationUninstallPlanItem>& items, std::vector<ApplicationUninstallPlanTarget>& targets,
    const CancellationCheck& isCancelled, const desktop::DocumentSuffixes& opened) const {
    // Unmeasured, an item is not known whole.
    std::vector<desktop::UserFileTally> userFiles(items.size(), desktop::UserFileTally{{}, false});
    // Lists of different lengths cannot be paired, so nothing is changed and each tally returned
    // stays marked incomplete.
    if (items.empty() || items.size() != targets.size()) return userFiles;
    ByteCountCoordinator coordinator(configuration_.monotonicNow, isCancelled);
    const double limit = configuration_.inspectionByteCountTimeLimit;
    // One deadline for all items together: a limit of 30 taken at clock 100 gives 130. A negative
    // or NaN limit counts as 0.
    const double deadline = coordinator.now() + (limit >= 0 ? limit : 0);
    // Starting as Unavailable, an item that a worker skips needs nothing written for it.
    std::vector<ByteCountOutcome> outcomes(items.size(), Unavailable{});
    std::mutex outcomesLock;

    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add hands each index to exactly one worker. With 3 items and 2 workers, 0 and 1 go
        // out first, whoever is free takes 2, and an index of 3 or more ends the loop.
        for (std::size_t index; (index = next.fetch_add(1)) < items.size();) {
            // Goes on rather than leaving: the indexes still waiting are drawn and passed over,
            // and their outcomes stay Unavailable.
            if (coordinator.isCancelled()) continue;
            const double remaining = deadline - coordinator.now();
            if (!(remaining > 0)) continue;
            ByteCountBudget budget(coordinator, coordinator.now() + remaining);
            ItemMeasurement measurement(budget, targets[index].device, configuration_.directoryEntryIterator, opened,
                                        items[index].kind != protocol::ApplicationUninstallItemKind::cache);
            auto outcome = measurement.measureTarget(items[index].path);
            // The lock covers only the storing of results; the walk itself runs outside it, so
            // workers measure side by side.
            std::lock_guard guard(outcomesLock);
            outcomes[index] = outcome;
            userFiles[index] = measurement.userFiles();
        }
    };
    // At least one worker and no more than there are items: 8 configured for 3 items gives 3, and
    // 0 or a negative setting gives 1.
    const auto workers = std::min<std::size_t>(items.size(), static_cast<std::size_t>(std::max(1, configuration_.byteCountWorkers)));
    {
        // Leaving this block joins every thread, which is what lets the loop below read outcomes
        // without the lock.
        std::vector<std::jthread> pool;
        for (std::size_t i = 0; i < workers; ++i) pool.emplace_back(work);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        auto& target = targets[i];
        if (auto* bytes = std::get_if<std::uint64_t>(&outcomes[i])) {
            item.byteCount = *bytes;
            item.sizeState = target.sizeState = ApplicationUninstallItemSizeState::available;
        } else {
            // Clears a count from an earlier measurement, which would otherwise stand beside a
            // state that says there is none.
            item.byteCount.reset();
            item.sizeState = target.sizeState = std::holds_alternative<DiskAccessRequired>(outcomes[i])
                                                    ? ApplicationUninstallItemSizeState::diskAccessRequired
                                                    : ApplicationUninstallItemSizeState::unavailable;
        }
    }
    return userFiles;
}

}  // namespace velmar::helper
