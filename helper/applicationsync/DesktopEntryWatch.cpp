/*
 * Reruns the application sync on a background thread when watched folders change. Each round of
 * watch() builds new inotify watches, syncs, then sleeps until a change or a stop request; after a
 * change it waits for quiet and starts over. Events serve only as a wake-up, since each sync reads
 * the full state again. The destructor signals stop_ and joins the thread.
 */
#include "helper/applicationsync/DesktopEntryWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <system_error>

namespace velmar::helper {

namespace fsys = std::filesystem;

namespace {

// IN_CLOSE_WRITE reports a file once its writer closes it, not at each write. The last two flags
// are no events: they restrict the watch to a real folder, not a symbolic link to one.
constexpr std::uint32_t folderChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr int deepestWatchedSubfolder = 3;

void watchTree(int inotify, const fsys::path& folder, int depth) {
    // The watch is set before the subfolders are listed, so one created during the listing still
    // raises an event. The given folder is depth 0; depth 3 is watched but not entered.
    if (::inotify_add_watch(inotify, folder.c_str(), folderChanges) < 0 || depth >= deepestWatchedSubfolder) return;
    std::error_code error;
    for (fsys::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->is_directory(error) && !entry->is_symlink(error)) watchTree(inotify, entry->path(), depth + 1);
}

// A fresh set of watches over what is there now: the folders, or for a missing one the
// nearest folder above it, where it would appear.
fs::UniqueFd watchFolders(const SystemPaths& paths, const DesktopDataFolders& folders) {
    // Must be non-blocking, or drain() would hang once the queue is empty.
    fs::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) return inotify;
    for (const auto& listed : folders.applicationFolders()) {
        auto onDisk = paths.resolve(listed.string());
        std::error_code error;
        if (fsys::is_directory(onDisk, error)) {
            watchTree(inotify.get(), onDisk, 0);
            continue;
        }
        // With "/a/b/c" missing and only "/a" present, "/a" is watched; when "b" appears, the next
        // round moves the watch to "/a/b". The root check is needed because the parent of "/" is
        // "/" itself.
        for (auto above = onDisk.parent_path(); !above.empty(); above = above.parent_path()) {
            if (fsys::is_directory(above, error)) {
                ::inotify_add_watch(inotify.get(), above.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
                break;
            }
            if (above == above.root_path()) break;
        }
    }
    return inotify;
}

// Empties the queue so that the next poll reports only newer events; their contents are not looked
// at.
void drain(int fd) {
    alignas(inotify_event) char buffer[8192];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

DesktopEntryWatch::DesktopEntryWatch(DesktopApplicationSync::Options options, std::chrono::milliseconds settle)
    : options_(std::move(options)), settle_(settle), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The eventfd is never read, so it stays readable and whichever poll comes next sees it. A sync
// already running finishes before join returns.
DesktopEntryWatch::~DesktopEntryWatch() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
}

void DesktopEntryWatch::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
}

void DesktopEntryWatch::syncOnce() {
    // Each run copies options_, but the copies share iconPictures, so pictures from earlier syncs
    // can be reused. A failed run is only logged and the watch goes on.
    auto report = DesktopApplicationSync(options_).run();
    if (!options_.log) return;
    if (!report) {
        options_.log("applications not synced: " + report.error().message);
    } else if (report->added + report->updated + report->removed > 0) {
        options_.log("applications synced: " + std::to_string(report->added) + " added, " +
                     std::to_string(report->updated) + " updated, " + std::to_string(report->removed) + " removed");
    }
}

void DesktopEntryWatch::watch() {
    for (;;) {
        // Watches first, then the sync: a change while it runs brings one more.
        auto inotify = watchFolders(options_.paths, options_.dataFolders);
        syncOnce();
        pollfd waits[2] = {{stop_.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
        // Without inotify only the stop descriptor is waited on, so the first sync still runs but
        // no change triggers another.
        const int count = inotify ? 2 : 1;
        if (::poll(waits, count, -1) < 0 && errno != EINTR) return;
        if (waits[0].revents != 0) return;
        // Let the burst settle: an installation writes many files.
        for (;;) {
            drain(inotify.get());
            pollfd settle[2] = {{stop_.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
            // The full settle time starts again after each event: with 500 ms and events at 0, 300
            // and 600 ms, the sync starts at about 1100 ms.
            int ready = ::poll(settle, 2, static_cast<int>(settle_.count()));
            if (ready > 0 && settle[0].revents != 0) return;
            if (ready <= 0) break;
        }
    }
}

}  // namespace velmar::helper
