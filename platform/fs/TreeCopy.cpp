#include "platform/fs/TreeCopy.h"

#include <fcntl.h>
#include <linux/fs.h>  // FICLONE
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/ReadOnlyMapping.h"
#include "platform/fs/UniqueFd.h"

namespace velmar::fs {

bool Reader::mayRead(const struct stat& status) const {
    const mode_t needed = S_ISDIR(status.st_mode) ? 05 : 04;
    mode_t granted = status.st_mode & 07;
    if (status.st_uid == userID)
        granted = (status.st_mode >> 6) & 07;
    else if (status.st_gid == groupID || std::find(groups.begin(), groups.end(), status.st_gid) != groups.end())
        granted = (status.st_mode >> 3) & 07;
    return (granted & needed) == needed;
}

namespace {

constexpr int maximumDepth = maximumTreeDepth;
// How much of a file the kernel copies between two reports to those reading the copy back.
constexpr off_t landingStep = 8 << 20;
constexpr std::string_view quarantineAttribute = "com.apple.quarantine";

bool isAccessControlList(std::string_view name) {
    return name == "system.posix_acl_access" || name == "system.posix_acl_default";
}

// Whether an open folder lies inside (or is) the folder of the given identity, by its chain
// of ".." entries.
bool liesInside(int folderFd, FileIdentity ancestor) {
    UniqueFd current(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current && depth < maximumDepth; ++depth) {
        auto status = statFd(current.get());
        if (!status) return false;
        if (identityOf(*status) == ancestor) return true;
        UniqueFd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto parentStatus = parent ? statFd(parent.get()) : Expected<FileStatus>(failure("", EBADF));
        if (!parentStatus || identityOf(*parentStatus) == identityOf(*status)) return false;
        current = std::move(parent);
    }
    return false;
}

// Runs the copy's jobs on a few threads; with none, each job runs as it is handed over. A
// job handed over while many wait runs on the thread that hands it over, which keeps the
// descriptors the waiting jobs hold open few.
class CopyWorkers {
public:
    explicit CopyWorkers(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
    }

    ~CopyWorkers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }

    bool parallel() const { return !threads_.empty(); }

    void submit(std::function<void()> job) {
        {
            std::unique_lock lock(mutex_);
            if (!threads_.empty() && queue_.size() < maximumQueued) {
                queue_.push_back(std::move(job));
                ++pending_;
                lock.unlock();
                wake_.notify_one();
                return;
            }
        }
        job();
    }

    // Returns once every job handed over, and every job those handed over, has run.
    void waitForAll() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return pending_ == 0; });
    }

private:
    // Each waiting job may hold its folder open (two descriptors): well within the usual
    // limit of 1,024.
    static constexpr std::size_t maximumQueued = 128;

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what it holds is let go before the count says it is done
            lock.lock();
            if (--pending_ == 0) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::size_t pending_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Copies one tree. Every failure names the source path it happened at.
class TreeCopier {
public:
    explicit TreeCopier(const TreeCopyOptions& options)
        : options_(options), asRoot_(::geteuid() == 0), workers_(options.threads) {}

    // Runs a copy that may hand files to the workers; returns the first failure of any part.
    Status run(const std::function<Status()>& copy) {
        Status walked = copy();
        if (!walked) note(walked);
        workers_.waitForAll();
        std::lock_guard lock(failureMutex_);
        if (firstFailure_) return unexpected(*firstFailure_);
        return {};
    }

    Status copyEntry(int sourceFolder, const std::string& name, int targetFolder, const std::string& targetName,
                     const std::filesystem::path& sourcePath, int depth) {
        struct stat status {};
        if (::fstatat(sourceFolder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return fail(sourcePath, errno);
        switch (status.st_mode & S_IFMT) {
            case S_IFDIR: {
                if (depth > maximumDepth) return fail(sourcePath, ELOOP);
                UniqueFd source(::openat(sourceFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!source) return fail(sourcePath, errno);
                return copyOpened(source.get(), targetFolder, targetName, sourcePath, depth);
            }
            case S_IFREG: {
                // O_NONBLOCK: a FIFO put in the file's place meanwhile must not stall the copy.
                UniqueFd source(::openat(sourceFolder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (!source) return fail(sourcePath, errno);
                return copyOpened(source.get(), targetFolder, targetName, sourcePath, depth);
            }
            case S_IFLNK:
                return copyLink(sourceFolder, name, targetFolder, targetName, sourcePath, status);
            case S_IFCHR:
            case S_IFBLK:
                if (options_.readableBy) return refuse(sourcePath);
                return copyNode(targetFolder, targetName, sourcePath, status);
            case S_IFIFO:
                return copyNode(targetFolder, targetName, sourcePath, status);
            default:
                return {};  // sockets belong to a running process; they are not copied
        }
    }

    // A file or folder already open: what is copied, and checked, is what the descriptor holds.
    Status copyOpened(int source, int targetFolder, const std::string& targetName,
                      const std::filesystem::path& sourcePath, int depth) {
        struct stat status {};
        if (::fstat(source, &status) != 0) return fail(sourcePath, errno);
        if (options_.readableBy && !options_.readableBy->mayRead(status)) return refuse(sourcePath);
        if (S_ISDIR(status.st_mode))
            return copyFolder(source, targetFolder, targetName, sourcePath, status, depth);
        if (!S_ISREG(status.st_mode)) return fail(sourcePath, EINVAL);
        int flags = ::fcntl(source, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(source, F_SETFL, flags & ~O_NONBLOCK);
        return copyFile(source, targetFolder, targetName, sourcePath, status);
    }

private:
    // A folder being filled. Its times and mode are set when the last part of its copy lets
    // go of it: the walk of its entries and every file copy running in it.
    struct FolderCopy {
        TreeCopier* copier;
        UniqueFd source;
        UniqueFd target;
        struct stat status {};
        std::filesystem::path sourcePath;

        ~FolderCopy() {
            if (copier->failed_) return;
            auto attributes = copier->copyAttributes(source.get(), target.get(), sourcePath, false);
            if (attributes) attributes = copier->copyMetadata(source.get(), target.get(), status, sourcePath);
            if (!attributes) copier->note(attributes);
        }
    };
    // Keeps the first failure; the walk and the jobs stop at the next entry.
    void note(const Status& status) {
        std::lock_guard lock(failureMutex_);
        if (!firstFailure_) firstFailure_ = status.error();
        failed_ = true;
    }

    Status fail(const std::filesystem::path& path, int errorNumber) const {
        return unexpected(systemError(path.string(), errorNumber));
    }

    Status refuse(const std::filesystem::path& path) const {
        return fail(path, EACCES);
    }

    // Removes whatever is in the way unless it is a folder we may merge into.
    Status clearTarget(int targetFolder, const std::string& name, bool keepFolder,
                       const std::filesystem::path& sourcePath) {
        struct stat existing {};
        if (::fstatat(targetFolder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return {};
            return fail(sourcePath, errno);
        }
        if (S_ISDIR(existing.st_mode)) {
            if (keepFolder) return {};
            return failure(sourcePath.string() + ": a folder is in the way in the destination", EISDIR);
        }
        if (::unlinkat(targetFolder, name.c_str(), 0) != 0) return fail(sourcePath, errno);
        return {};
    }

    // Either the access-control lists or every other extended attribute: the lists go after
    // the mode, which rewrites their mask. Names are the system's ("com.apple.quarantine").
    Status copyAttributes(int sourceFd, int targetFd, const std::filesystem::path& sourcePath, bool lists) {
        auto names = listAttributes(sourceFd);
        if (!names) return fail(sourcePath, names.error().systemCode);
        for (const auto& name : *names) {
            if (isAccessControlList(name) != lists) continue;
            if (options_.dropQuarantine && name == quarantineAttribute) continue;
            auto value = getAttribute(sourceFd, name);
            if (!value) return fail(sourcePath, value.error().systemCode);
            if (auto set = setAttribute(targetFd, name, *value); !set) {
                // Some namespaces are the kernel's or need privileges we do not have.
                if (set.error().systemCode == EPERM && !asRoot_) continue;
                if (set.error().systemCode == ENOTSUP && name.starts_with("security.")) continue;
                return failure(sourcePath.string() + ": cannot copy the attribute " + name + ": " +
                                   set.error().message,
                               set.error().systemCode);
            }
        }
        return {};
    }

    // Owner, mode, access-control lists and times, in that order: changing the owner clears
    // set-id bits, setting the mode rewrites the list's mask, and both touch no times.
    Status copyMetadata(int sourceFd, int targetFd, const struct stat& status,
                        const std::filesystem::path& sourcePath) {
        if (::fchown(targetFd, status.st_uid, status.st_gid) != 0 && (asRoot_ || errno != EPERM))
            return fail(sourcePath, errno);
        if (::fchmod(targetFd, status.st_mode & 07777) != 0) return fail(sourcePath, errno);
        if (auto lists = copyAttributes(sourceFd, targetFd, sourcePath, true); !lists) return lists;
        const timespec times[2] = {status.st_atim, status.st_mtim};
        if (::futimens(targetFd, times) != 0) return fail(sourcePath, errno);
        return {};
    }

    // Only the source's data is written: its holes stay holes (SEEK_DATA / SEEK_HOLE), so a
    // sparse file takes no more room in the copy than in the source. With `landed`, the target
    // takes its full length first and the bytes go in steps, each told as the length from the
    // start that is now the copy's (for readers of the copy while it is written).
    Status copyContents(int sourceFd, int targetFd, const std::filesystem::path& sourcePath, const struct stat& status,
                        const std::function<void(off_t)>& landed = {}) {
        const off_t size = status.st_size;
        // A reflink shares the blocks where the file system has them; after the first refusal
        // the copy stops asking.
        if (mayClone_ && size > 0) {
            if (::ioctl(targetFd, FICLONE, sourceFd) == 0) {
                if (landed) landed(size);
                return {};
            }
            mayClone_ = false;
        }
        // Below its length a file reads its holes as zeros, never as its end.
        if (landed && ::ftruncate(targetFd, size) != 0) return fail(sourcePath, errno);
        const off_t step = landed ? landingStep : std::max<off_t>(size, 1);
        bool useRange = true;  // until copy_file_range is refused for this file
        for (off_t offset = 0; offset < size;) {
            off_t data = ::lseek(sourceFd, offset, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) break;  // only a hole is left
                // A file system that cannot tell holes has none to keep.
                if (errno != EINVAL && errno != EOPNOTSUPP) return fail(sourcePath, errno);
                data = offset;
            }
            if (data >= size) break;
            off_t hole = ::lseek(sourceFd, data, SEEK_HOLE);
            if (hole < 0 || hole > size) hole = size;
            for (off_t from = data; from < hole && !failed_;) {
                const off_t to = std::min(hole, from + step);
                if (auto copied = copyRange(sourceFd, targetFd, from, to, sourcePath, useRange); !copied) return copied;
                if (landed) landed(to);
                from = to;
            }
            offset = hole;
        }
        // The length, with any hole at the end; a file that shrank meanwhile ends where it ends now,
        // unless the copy is read back as it lands: what was read must stay there.
        struct stat now {};
        const off_t length = ::fstat(sourceFd, &now) == 0 ? std::min(size, now.st_size) : size;
        if (landed && length < size) return changedWhileCopied(sourcePath);
        if (::ftruncate(targetFd, length) != 0) return fail(sourcePath, errno);
        if (landed) landed(length);
        return {};
    }

    // Root could fill the blocks the file system keeps for it; a copy never takes more than
    // what an ordinary user may still take (ENOSPC). What the file will take is what the
    // source has allocated, never more than its length rounded up to whole blocks.
    Status requireRoomFor(int targetFolder, const struct stat& status, const std::filesystem::path& sourcePath) const {
        if (!asRoot_) return {};  // the kernel keeps anyone else out of those blocks
        struct statvfs volume {};
        if (::fstatvfs(targetFolder, &volume) != 0) return fail(sourcePath, errno);
        const unsigned __int128 blockSize = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
        const unsigned __int128 allocated = static_cast<unsigned __int128>(status.st_blocks) * 512;
        const unsigned __int128 length =
            blockSize ? (static_cast<unsigned __int128>(status.st_size) + blockSize - 1) / blockSize * blockSize : 0;
        const unsigned __int128 needed = std::min(allocated, length);
        if (needed > static_cast<unsigned __int128>(volume.f_bavail) * blockSize) return fail(sourcePath, ENOSPC);
        return {};
    }

    // The bytes [from, to) of the source to the same offsets of the target.
    Status copyRange(int sourceFd, int targetFd, off_t from, off_t to, const std::filesystem::path& sourcePath,
                     bool& useRange) {
        off_t in = from, out = from;
        while (in < to) {
            if (useRange) {
                ssize_t n = ::copy_file_range(sourceFd, &in, targetFd, &out, static_cast<std::size_t>(to - in), 0);
                if (n > 0) continue;  // both offsets moved on
                if (n == 0) return {};  // the file shrank while it was copied
                if (errno == EINTR) continue;
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                    return fail(sourcePath, errno);
                useRange = false;
            }
            char buffer[1 << 16];
            ssize_t got = ::pread(sourceFd, buffer, static_cast<std::size_t>(std::min<off_t>(to - in, sizeof buffer)), in);
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(sourcePath, errno);
            }
            if (got == 0) return {};
            for (ssize_t written = 0; written < got;) {
                ssize_t n = ::pwrite(targetFd, buffer + written, static_cast<std::size_t>(got - written), out);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return fail(sourcePath, errno);
                }
                written += n;
                out += n;
            }
            in += got;
        }
        return {};
    }

    Status copyFile(int source, int targetFolder, const std::string& targetName, const std::filesystem::path& sourcePath,
                    const struct stat& status) {
        if (auto room = requireRoomFor(targetFolder, status, sourcePath); !room) return room;
        // Readable too: a file shown from the copy is read back as it lands. Whatever is in the
        // way is looked at only when there is something.
        auto create = [&] {
            return UniqueFd(
                ::openat(targetFolder, targetName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        };
        UniqueFd target = create();
        if (!target && errno == EEXIST) {
            if (auto cleared = clearTarget(targetFolder, targetName, false, sourcePath); !cleared) return cleared;
            target = create();
        }
        if (!target) return fail(sourcePath, errno);
        auto seen = options_.observer
                        ? options_.observer->fileStarted(static_cast<std::uint64_t>(status.st_size), status.st_mode)
                        : nullptr;
        if (!seen) {
            if (auto copied = copyContents(source, target.get(), sourcePath, status); !copied) return copied;
            return finishFile(source, target.get(), status, sourcePath, nullptr, true);
        }
        const std::size_t pageSize = std::max<std::size_t>(1, options_.observer->pageSize());
        const auto size = static_cast<std::uint64_t>(status.st_size);
        const std::uint64_t pages = (size + pageSize - 1) / pageSize;
        // A sparse source is read page by page, so that its holes are found and kept.
        const bool sparse = static_cast<std::uint64_t>(status.st_blocks) * 512 < size;
        const bool anyOrder = seen->takesPagesInAnyOrder();
        std::uint64_t pagesPerRun = sparse ? 1 : std::max<std::uint64_t>(1, options_.bytesPerRun / pageSize);
        if (anyOrder && !sparse) pagesPerRun = std::max<std::uint64_t>(pagesPerRun, seen->pagesTogether());
        const std::uint64_t runs = (pages + pagesPerRun - 1) / pagesPerRun;
        const PageRuns layout{pageSize, pagesPerRun, pages, sparse};
        // The kernel's copy sets the length; runs written through the buffer do when their last
        // block is written, which it is not when it holds only zeros.
        bool lengthSet = true;
        if (anyOrder && runs > 1) {
            if (auto copied = copyAndShowRunsInParallel(source, target.get(), layout, runs, status, *seen, sourcePath);
                !copied)
                return copied;
        } else {
            std::uint64_t writtenEnd = 0;
            for (std::uint64_t run = 0; run < runs; ++run) {
                if (failed_) return {};
                if (auto copied = copyRun(source, target.get(), layout, run, status, *seen, sourcePath, writtenEnd);
                    !copied)
                    return copied;
            }
            lengthSet = writtenEnd == size;
        }
        return finishFile(source, target.get(), status, sourcePath, seen.get(), lengthSet);
    }

    // A file's pages in runs (TreeCopyOptions::bytesPerRun): one read and one write a run.
    struct PageRuns {
        std::size_t pageSize;
        std::uint64_t pagesPerRun;
        std::uint64_t pages;
        bool sparse;  // then each run is one page
    };

    // A large file whose observer takes its pages in any order (hashing them on every core):
    // the kernel copies it on this thread, a step at a time, while helpers show each run to the
    // observer from the copy once it has landed. Only this thread writes the file: writes to
    // one file go one at a time whoever makes them, and threads taking turns at it waited on
    // each other's wake-ups, more or less of them from one run to the next. The helpers read
    // the copy through a mapping of it, its pages the very ones the copy wrote: reading them
    // into a buffer first cost as much again as the hashing. Nothing but this copy changes the
    // file, and its length stays the source's (the copy fails rather than cut it shorter).
    Status copyAndShowRunsInParallel(int source, int target, const PageRuns& layout, std::uint64_t runs,
                                     const struct stat& status, CopiedFileObserver& seen,
                                     const std::filesystem::path& sourcePath) {
        std::mutex landingMutex;
        std::condition_variable landingMoved;
        off_t landed = 0;
        bool copyEnded = false;
        std::atomic<std::uint64_t> next = 0;
        std::mutex failureMutex;
        std::optional<Error> firstFailure;
        auto noteFailure = [&](const Error& error) {
            std::lock_guard lock(failureMutex);
            if (!firstFailure) firstFailure = error;
            next = runs;
        };
        const std::uint64_t runBytes = layout.pagesPerRun * layout.pageSize;
        const auto size = static_cast<std::uint64_t>(status.st_size);
        const ReadOnlyMapping mapped(target, size);
        auto showRuns = [&] {
            for (std::uint64_t run = next++; run < runs && !failed_; run = next++) {
                const auto end = static_cast<off_t>(std::min((run + 1) * runBytes, size));
                {
                    std::unique_lock lock(landingMutex);
                    landingMoved.wait(lock, [&] { return landed >= end || copyEnded; });
                    if (landed < end) return;  // the copy stopped short, and says why
                }
                if (auto shown = showRun(target, mapped.bytes(), layout, run, status, seen, sourcePath); !shown)
                    noteFailure(shown.error());
            }
        };
        const auto helpers = static_cast<std::size_t>(
            std::min<std::uint64_t>(runs, std::max(1u, std::thread::hardware_concurrency()) - 1));
        std::vector<std::thread> started;
        started.reserve(helpers);
        for (std::size_t helper = 0; helper < helpers; ++helper) started.emplace_back(showRuns);
        auto copied = copyContents(source, target, sourcePath, status, [&](off_t length) {
            {
                std::lock_guard lock(landingMutex);
                landed = length;
            }
            landingMoved.notify_all();
        });
        {
            std::lock_guard lock(landingMutex);
            copyEnded = true;
        }
        landingMoved.notify_all();
        if (copied)
            showRuns();  // this thread joins in for what is left
        else
            noteFailure(copied.error());
        for (auto& thread : started) thread.join();
        if (firstFailure) return unexpected(*firstFailure);
        return {};
    }

    struct RunExtent {
        std::uint64_t firstPage;
        std::uint64_t offset;
        std::size_t length;
    };

    // Where run `run` lies in the file: its first page, its offset and its length in bytes.
    static RunExtent extentOf(const PageRuns& layout, std::uint64_t run, const struct stat& status) {
        const std::uint64_t firstPage = run * layout.pagesPerRun;
        const std::uint64_t pageCount = std::min(layout.pagesPerRun, layout.pages - firstPage);
        const std::uint64_t offset = firstPage * layout.pageSize;
        const auto length = static_cast<std::size_t>(
            std::min<std::uint64_t>(pageCount * layout.pageSize, static_cast<std::uint64_t>(status.st_size) - offset));
        return {firstPage, offset, length};
    }

    // Whether `length` bytes from `offset` of a sparse file lie wholly in a hole.
    static bool liesInHole(int fd, std::uint64_t offset, std::size_t length) {
        const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
        return (data < 0 && errno == ENXIO) || (data >= 0 && static_cast<std::uint64_t>(data) >= offset + length);
    }

    // Run `run` of a copy shown to the observer from its mapping (its pages put in place with
    // one call rather than a fault each), or read back through this thread's buffer; a run of
    // a sparse copy that lies wholly in a hole is shown as one, unread.
    Status showRun(int target, const std::uint8_t* mapped, const PageRuns& layout, std::uint64_t run,
                   const struct stat& status, CopiedFileObserver& seen, const std::filesystem::path& sourcePath) {
        const auto [firstPage, offset, length] = extentOf(layout, run, status);
        if (layout.sparse && liesInHole(target, offset, length)) {
            seen.hole(firstPage, length);
            return {};
        }
        if (mapped) {
            // Where the kernel cannot put them in place at once, the pages come as they are touched.
            ::madvise(const_cast<std::uint8_t*>(mapped + offset), length, MADV_POPULATE_READ);
            seen.pages(firstPage, mapped + offset, length, layout.pageSize);
            return {};
        }
        std::uint8_t* const buffer = runBuffer(length);
        if (auto read = readFully(target, buffer, length, offset, sourcePath); !read) return read;
        seen.pages(firstPage, buffer, length, layout.pageSize);
        return {};
    }

    // `length` bytes from `offset`; a file that ends before them changed while it was copied.
    Status readFully(int fd, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                     const std::filesystem::path& sourcePath) const {
        for (std::size_t got = 0; got < length;) {
            ssize_t n = ::pread(fd, buffer + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(sourcePath, errno);
            }
            if (n == 0) return changedWhileCopied(sourcePath);
            got += static_cast<std::size_t>(n);
        }
        return {};
    }

    // This thread's buffer for runs, at least `length` bytes.
    static std::uint8_t* runBuffer(std::size_t length) {
        thread_local std::unique_ptr<std::uint8_t[]> buffer;
        thread_local std::size_t capacity = 0;
        if (capacity < length) {
            buffer = std::make_unique_for_overwrite<std::uint8_t[]>(length);
            capacity = length;
        }
        return buffer.get();
    }

    // Run `run` through this thread's buffer: its pages shown to the observer, and written
    // but for the blocks that hold only zeros, which the copy keeps as holes. `writtenEnd`
    // moves to the end of what was written, when that lies beyond it.
    Status copyRun(int source, int target, const PageRuns& layout, std::uint64_t run, const struct stat& status,
                   CopiedFileObserver& seen, const std::filesystem::path& sourcePath, std::uint64_t& writtenEnd) {
        const auto [firstPage, offset, length] = extentOf(layout, run, status);
        // A sparse source's holes are neither read nor written.
        if (layout.sparse && liesInHole(source, offset, length)) {
            seen.hole(firstPage, length);
            return {};
        }
        std::uint8_t* const buffer = runBuffer(length);
        if (auto read = readFully(source, buffer, length, offset, sourcePath); !read) return read;
        seen.pages(firstPage, buffer, length, layout.pageSize);
        // Runs of blocks holding data are written; blocks of zeros stay holes.
        constexpr std::size_t block = 4096;
        auto isZero = [&, length = length](std::size_t from) {
            const std::size_t size = std::min(block, length - from);
            return buffer[from] == 0 && std::memcmp(buffer + from, buffer + from + 1, size - 1) == 0;
        };
        for (std::size_t from = 0; from < length;) {
            if (isZero(from)) {
                from += block;
                continue;
            }
            std::size_t to = from + block;
            while (to < length && !isZero(to)) to += block;
            to = std::min(to, length);
            for (std::size_t written = from; written < to;) {
                ssize_t n = ::pwrite(target, buffer + written, to - written, static_cast<off_t>(offset + written));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return fail(sourcePath, errno);
                }
                written += static_cast<std::size_t>(n);
            }
            writtenEnd = std::max<std::uint64_t>(writtenEnd, offset + to);
            from = to;
        }
        return {};
    }

    Status changedWhileCopied(const std::filesystem::path& sourcePath) const {
        return failure(sourcePath.string() + ": the file changed while it was copied", EIO);
    }

    // Length (unless `lengthSet`), attributes, owner, mode and times of a copied file. What an
    // observer saw must be what the copy holds: a source whose length changed meanwhile fails.
    Status finishFile(int source, int target, const struct stat& status, const std::filesystem::path& sourcePath,
                      CopiedFileObserver* seen, bool lengthSet) {
        if (seen) {
            struct stat now {};
            if (::fstat(source, &now) != 0) return fail(sourcePath, errno);
            if (now.st_size != status.st_size) return changedWhileCopied(sourcePath);
            if (!lengthSet && ::ftruncate(target, status.st_size) != 0) return fail(sourcePath, errno);
        }
        if (auto attributes = copyAttributes(source, target, sourcePath, false); !attributes) return attributes;
        if (auto metadata = copyMetadata(source, target, status, sourcePath); !metadata) return metadata;
        if (seen) {
            auto copy = statFd(target);
            if (!copy) return fail(sourcePath, copy.error().systemCode);
            seen->finished(*copy);
        }
        return {};
    }

    Status copyFolder(int source, int targetFolder, const std::string& targetName,
                      const std::filesystem::path& sourcePath, const struct stat& status, int depth) {
        if (auto cleared = clearTarget(targetFolder, targetName, true, sourcePath); !cleared) return cleared;
        if (::mkdirat(targetFolder, targetName.c_str(), 0700) != 0 && errno != EEXIST) return fail(sourcePath, errno);
        UniqueFd target(::openat(targetFolder, targetName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!target) return fail(sourcePath, errno);
        // The folder may be read-only in the end; it is filled while it belongs to us.
        if (::fchmod(target.get(), 0700) != 0) return fail(sourcePath, errno);

        UniqueFd ownSource(::fcntl(source, F_DUPFD_CLOEXEC, 0));
        if (!ownSource) return fail(sourcePath, errno);
        auto entries = listFolder(source);
        if (!entries) return fail(sourcePath, entries.error().systemCode);
        auto folder = std::make_shared<FolderCopy>();
        folder->copier = this;
        folder->source = std::move(ownSource);
        folder->target = std::move(target);
        folder->status = status;
        folder->sourcePath = sourcePath;
        for (const auto& entry : *entries) {
            if (failed_) break;
            auto entryPath = sourcePath / entry.name;
            // Folders are walked here; everything else is copied on the workers.
            if (workers_.parallel() && entry.type != DT_DIR) {
                workers_.submit([this, folder, name = entry.name, entryPath = std::move(entryPath), depth] {
                    if (failed_) return;
                    auto copied =
                        copyEntry(folder->source.get(), name, folder->target.get(), name, entryPath, depth + 1);
                    if (!copied) note(copied);
                });
                continue;
            }
            if (auto copied =
                    copyEntry(folder->source.get(), entry.name, folder->target.get(), entry.name, entryPath, depth + 1);
                !copied) {
                note(copied);
                return copied;
            }
        }
        return {};  // the folder's metadata follows once the last of its copies lets go of it
    }

    Status copyLink(int sourceFolder, const std::string& name, int targetFolder, const std::string& targetName,
                    const std::filesystem::path& sourcePath, const struct stat& status) {
        std::string linkTarget(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX), '\0');
        ssize_t length = ::readlinkat(sourceFolder, name.c_str(), linkTarget.data(), linkTarget.size());
        if (length < 0) return fail(sourcePath, errno);
        linkTarget.resize(static_cast<std::size_t>(length));
        if (auto cleared = clearTarget(targetFolder, targetName, false, sourcePath); !cleared) return cleared;
        if (::symlinkat(linkTarget.c_str(), targetFolder, targetName.c_str()) != 0) return fail(sourcePath, errno);
        return copyOwnerAndTimes(targetFolder, targetName, status, sourcePath);
    }

    Status copyNode(int targetFolder, const std::string& targetName, const std::filesystem::path& sourcePath,
                    const struct stat& status) {
        if (auto cleared = clearTarget(targetFolder, targetName, false, sourcePath); !cleared) return cleared;
        if (::mknodat(targetFolder, targetName.c_str(), status.st_mode, status.st_rdev) != 0)
            return fail(sourcePath, errno);
        return copyOwnerAndTimes(targetFolder, targetName, status, sourcePath);
    }

    // For entries that cannot be opened to be changed: links and device or pipe nodes.
    Status copyOwnerAndTimes(int targetFolder, const std::string& targetName, const struct stat& status,
                             const std::filesystem::path& sourcePath) {
        if (::fchownat(targetFolder, targetName.c_str(), status.st_uid, status.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
            (asRoot_ || errno != EPERM))
            return fail(sourcePath, errno);
        const timespec times[2] = {status.st_atim, status.st_mtim};
        if (::utimensat(targetFolder, targetName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(sourcePath, errno);
        return {};
    }

    const TreeCopyOptions& options_;
    bool asRoot_;
    // Only ever switched off, by whichever thread is refused first.
    std::atomic<bool> mayClone_ = true;
    std::mutex failureMutex_;
    std::optional<Error> firstFailure_;
    std::atomic<bool> failed_ = false;
    // Last: its threads end before anything they use goes.
    CopyWorkers workers_;
};

}  // namespace

Status copyEntryAt(int sourceFolderFd, const std::string& name, int targetFolderFd, const std::string& targetName,
                   const std::filesystem::path& shown, const TreeCopyOptions& options) {
    if (!isSingleComponent(name) || !isSingleComponent(targetName)) return unexpected(systemError(shown.string(), EINVAL));
    TreeCopier copier(options);
    return copier.run([&] { return copier.copyEntry(sourceFolderFd, name, targetFolderFd, targetName, shown, 0); });
}

Status copyOpenedEntry(int sourceFd, int targetFolderFd, const std::string& targetName,
                       const std::filesystem::path& shown, const TreeCopyOptions& options) {
    if (!isSingleComponent(targetName)) return unexpected(systemError(shown.string(), EINVAL));
    auto status = statFd(sourceFd);
    if (!status) return unexpected(systemError(shown.string(), status.error().systemCode));
    if (status->isDirectory() && liesInside(targetFolderFd, identityOf(*status)))
        return failure(shown.string() + ": the destination lies inside the source", ELOOP);
    TreeCopier copier(options);
    return copier.run([&] { return copier.copyOpened(sourceFd, targetFolderFd, targetName, shown, 0); });
}

}  // namespace velmar::fs
