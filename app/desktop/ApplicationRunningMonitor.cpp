/*
 * Works out which bundle identifiers belong to the user's running processes and hands the set to a
 * change handler. A refresh lists the running bundles, reads their identifiers, replaces the
 * stored set and calls the handler. Besides direct calls, refreshes are asked for by a worker
 * thread that compares process ids from /proc and by notifiers on the pidfds of started processes.
 * Both of these only queue the refresh, so the stored set and the handler need no lock.
 */
#include "app/desktop/ApplicationRunningMonitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <charconv>

#include "app/catalog/ApplicationMetadataReader.h"
#include "app/model/ApplicationRegistry.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

// The ids of the user's processes, ascending.
std::vector<pid_t> userProcessIDs(uid_t user) {
    std::vector<pid_t> ids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return ids;
    while (auto* entry = ::readdir(proc)) {
        pid_t pid = 0;
        auto name = std::string_view(entry->d_name);
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Only names that are numbers to the last character pass: "4711" does, "self" and "12a" do
        // not.
        if (ec != std::errc() || end != name.data() + name.size()) continue;
        struct stat status {};
        // A process may end between the listing and this call; it then fails and the id is
        // skipped.
        if (::fstatat(::dirfd(proc), entry->d_name, &status, 0) == 0 && status.st_uid == user) ids.push_back(pid);
    }
    ::closedir(proc);
    // Sorted so that two looks with the same ids compare equal, whatever order the directory gave
    // them in.
    std::ranges::sort(ids);
    return ids;
}

}  // namespace

GeneratedApplicationList::GeneratedApplicationList(fs::path folder) : folder_(std::move(folder)) {}

const desktop::GeneratedApplicationSet& GeneratedApplicationList::current() {
    struct stat status {};
    // Forgetting the stamp as well makes a folder that appears later be read afresh.
    if (folder_.empty() || ::stat(folder_.c_str(), &status) != 0) {
        applications_ = {};
        readAt_.reset();
        return applications_;
    }
    // The change time is counted in nanoseconds, so 5 s and 20 ns give 5000000020; the inode tells
    // apart a folder put in the place of another with the same time.
    const auto stamp = std::pair(std::int64_t(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec,
                                 std::uint64_t(status.st_ino));
    if (readAt_ == stamp) return applications_;
    // The stamp was taken before the reading, so a change time that moves during it no longer
    // matches and the next call reads again.
    readAt_ = stamp;
    applications_ = desktop::GeneratedApplicationSet::readFolder(folder_);
    return applications_;
}

std::set<fs::path> runningApplicationBundles(const std::vector<process::ProcessEntry>& processes, uid_t user,
                                             const desktop::GeneratedApplicationSet& generated) {
    std::set<fs::path> bundles;
    for (const auto& process : processes) {
        if (process.effectiveUid != user) continue;
        // A process of a clone counts for the clone alone; the bundle its program lies in is not
        // marked as running through it.
        if (auto clone = process::cloneFolderOfProcess(process)) {
            bundles.insert(*clone / "Clone.app");
            continue;
        }
        if (auto bundle = process::bundleOfProcess(process)) bundles.insert(*bundle);
        for (const auto& application : generated.applications())
            if (generated.claim(process, application.bundle, processes) == process::ProcessClaim::claimed)
                bundles.insert(application.bundle);
    }
    return bundles;
}

// The generated list sits behind a shared pointer because the listing function may be copied: all
// copies then use one cache, which lasts from one refresh to the next.
ApplicationRunningMonitor::ApplicationRunningMonitor(Options options, QObject* parent)
    : ApplicationRunningMonitor(
          options,
          [user = options.user,
           generated = std::make_shared<GeneratedApplicationList>(options.generatedApplicationsFolder)] {
              auto processes = process::listProcesses({.dataFolders = true});
              if (!processes) return std::set<fs::path>();
              return runningApplicationBundles(*processes, user, generated->current());
          },
          bundleIdentifierOfBundle, parent) {}

ApplicationRunningMonitor::ApplicationRunningMonitor(Options options, RunningBundlesListing listBundles,
                                                     BundleIdentifierReading readIdentifier, QObject* parent)
    : QObject(parent),
      options_(options),
      listBundles_(std::move(listBundles)),
      readIdentifier_(std::move(readIdentifier)) {}

ApplicationRunningMonitor::~ApplicationRunningMonitor() {
    // The thread uses the mutex, the condition variable and the options, so it must end before
    // they are destroyed. It does not exist if start was never called.
    if (watcher_.joinable()) {
        watcher_.request_stop();
        wake_.notify_all();
        watcher_.join();
    }
    // Before their pidfds close.
    for (auto& [fd, started] : startedProcesses_) delete started.second;
}

void ApplicationRunningMonitor::start() {
    // A second call starts no second thread but still refreshes.
    if (!watcher_.joinable()) watcher_ = std::jthread([this](std::stop_token stop) { watchProcessIDs(stop); });
    refresh();
}

void ApplicationRunningMonitor::refresh() {
    std::set<std::string> identifiers;
    for (const auto& bundle : listBundles_())
        if (auto identifier = readIdentifier_(bundle)) identifiers.insert(lowerCased(*identifier));
    // Stored before the handler runs, so a handler that asks the monitor sees the new set. The
    // handler is called even when the set is unchanged.
    runningBundleIdentifiers_ = std::move(identifiers);
    if (onChange_) onChange_(runningBundleIdentifiers_);
}

void ApplicationRunningMonitor::scheduleRefresh() {
    // Queued to the main thread; dropped when the monitor is gone by then.
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void ApplicationRunningMonitor::watchStartedProcess(pid_t pid) {
    auto pidfd = process::Pidfd::open(pid);
    // Without a pidfd the end of the process is left to the comparison of ids from /proc.
    if (!pidfd) return;
    int fd = pidfd->fd();
    // A pidfd reads ready once its process has ended.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // The map keeps the pidfd open for as long as the notifier watches it; its key is the
    // descriptor number, read before the move.
    startedProcesses_.emplace(fd, std::pair(std::move(*pidfd), notifier));
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] {
        auto found = startedProcesses_.find(fd);
        if (found == startedProcesses_.end()) return;
        // Switched off before the erase below gives up the descriptor, whose number may be used
        // again. The notifier is deleted later because this code runs inside its own signal.
        found->second.second->setEnabled(false);
        found->second.second->deleteLater();
        startedProcesses_.erase(found);
        scheduleRefresh();
    });
}

void ApplicationRunningMonitor::watchProcessIDs(std::stop_token stop) {
    auto known = userProcessIDs(options_.user);
    std::unique_lock lock(wakeMutex_);
    while (!stop.stop_requested()) {
        // The predicate is always false, so a stray wake-up goes back to waiting; the wait ends
        // after the poll interval, 200 ms by default, or at once on a stop request.
        wake_.wait_for(lock, stop, options_.pollInterval, [] { return false; });
        if (stop.stop_requested()) break;
        auto current = userProcessIDs(options_.user);
        // The lists are compared whole, not by length: going from 10, 20 to 10, 30 is a change
        // although the count stays at two.
        if (current == known) continue;
        known = std::move(current);
        scheduleRefresh();
    }
}

}  // namespace velmar::app
