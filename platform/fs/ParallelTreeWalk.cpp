#include "platform/fs/ParallelTreeWalk.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/values/Try.h"

namespace velmar::fs {

namespace {

// A folder met and entered, waiting to be listed.
struct PendingFolder {
    std::string relative;
    FileStatus status;
    int depth = 0;
};

class ParallelWalk {
public:
    ParallelWalk(int rootFd, WalkFlags flags, const TreeVisitor& visitor, unsigned threads, int maximumDepth)
        : rootFd_(rootFd), flags_(flags), visitor_(visitor), threads_(std::max(threads, 1u)),
          maximumDepth_(maximumDepth) {}

    Expected<bool> run(const FileStatus& root) {
        pending_.push_back(PendingFolder{"", root, 1});
        work();
        // The walk is over once this thread leaves it: nothing starts helpers any more (a walk
        // that ended early refuses further folders).
        for (auto& helper : helpers_) helper.join();
        if (failure_) return unexpected(*failure_);
        return !stopped_;
    }

private:
    static constexpr std::size_t foldersPerHelper = 4;
    // A walk that ends sooner than this never pays for starting a thread.
    static constexpr auto aloneAtFirst = std::chrono::milliseconds(1);

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return ended() || !pending_.empty(); });
            if (ended()) {
                changed_.notify_all();
                return;
            }
            PendingFolder folder = std::move(pending_.front());
            pending_.pop_front();
            ++listing_;
            lock.unlock();
            auto listed = list(folder);
            lock.lock();
            --listing_;
            if (!listed) {
                if (!failure_) failure_ = listed.error();
            } else if (!*listed) {
                stopped_ = true;
            }
            if (ended()) changed_.notify_all();
        }
    }

    // A folder to list, handed to whichever thread is free as soon as it is met.
    void enqueue(PendingFolder folder) {
        std::lock_guard lock(mutex_);
        // A walk that failed or was stopped takes nothing more, and starts no thread while the
        // first one joins the others.
        if (failure_ || stopped_) return;
        pending_.push_back(std::move(folder));
        // A helper starts only once the walk has run a while and several folders wait for each
        // thread: a small tree is walked on this thread alone, which costs less than starting
        // threads.
        if (helpers_.size() + 1 < threads_ && pending_.size() >= foldersPerHelper * (helpers_.size() + 1) &&
            std::chrono::steady_clock::now() - started_ >= aloneAtFirst) {
            try {
                helpers_.emplace_back([this] { work(); });
                return;
            } catch (const std::system_error&) {
                // No thread to be had: the threads already walking take the folder.
            }
        }
        changed_.notify_one();
    }

    // Nothing left to list, or the walk is over. Called with the mutex held.
    bool ended() const { return failure_ || stopped_ || (pending_.empty() && listing_ == 0); }

    bool over() {
        std::lock_guard lock(mutex_);
        return failure_ || stopped_;
    }

    // Visits one folder's entries and queues the folders to enter. False when the visitor
    // stopped the walk.
    Expected<bool> list(const PendingFolder& folder) {
        if (folder.depth > maximumDepth_) return unexpected(systemError(folder.relative, ELOOP));
        UniqueFd opened;
        int folderFd = rootFd_;
        if (!folder.relative.empty()) {
            auto reopened = openBeneath(rootFd_, folder.relative, O_RDONLY | O_DIRECTORY, 0,
                                        has(flags_, WalkFlags::sameDevice) ? WalkFlags::sameDevice : WalkFlags::none);
            if (!reopened) return unexpected(systemError(folder.relative, reopened.error().systemCode));
            auto status = statFd(reopened->get());
            if (!status) return unexpected(systemError(folder.relative, status.error().systemCode));
            if (identityOf(*status) != identityOf(folder.status)) return unexpected(systemError(folder.relative, ENOENT));
            opened = std::move(*reopened);
            folderFd = opened.get();
        }
        auto names = sortedEntryNames(folderFd);
        if (!names) return unexpected(systemError(folder.relative.empty() ? "." : folder.relative, names.error().systemCode));
        for (const auto& name : *names) {
            if (over()) return true;
            auto met = VELMAR_TRY(treeEntryAt(folderFd, folder.relative, name, folder.status, flags_));
            if (!met) continue;  // gone meanwhile
            TreeEntry& entry = *met;
            const bool isFolder = entry.status.isDirectory();
            auto visit = VELMAR_TRY(visitor_(entry));
            if (visit == Visit::stop) return false;
            if (visit == Visit::enter && isFolder && !entry.otherMount)
                enqueue(PendingFolder{std::move(entry.relative), entry.status, folder.depth + 1});
        }
        return true;
    }

    const int rootFd_;
    const WalkFlags flags_;
    const TreeVisitor& visitor_;
    const unsigned threads_;
    const int maximumDepth_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PendingFolder> pending_;
    unsigned listing_ = 0;
    bool stopped_ = false;
    std::optional<Error> failure_;
    std::vector<std::thread> helpers_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

unsigned treeWalkThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

Expected<bool> visitTreeInParallel(int rootFd, WalkFlags flags, const TreeVisitor& visitor, unsigned threads,
                                   int maximumDepth) {
    if (has(flags, WalkFlags::contentsFirst)) return unexpected(systemError("contents-first parallel walk", EINVAL));
    const auto root = VELMAR_TRY(statFd(rootFd));
    auto visit = VELMAR_TRY(visitor(TreeEntry{"", "", rootFd, root}));
    if (visit == Visit::stop) return false;
    if (visit == Visit::skip || !root.isDirectory()) return true;
    return ParallelWalk(rootFd, flags, visitor, threads, maximumDepth).run(root);
}

}  // namespace velmar::fs
