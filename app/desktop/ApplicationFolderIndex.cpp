/*
 * Keeps a map from lower-case bundle identifiers to bundle paths, filled by a worker thread and
 * guarded by the mutex in the shared part. The constructor starts the first reading; later ones
 * follow when a watched directory changes and the delay timer runs out. startReading gives the
 * worker its own copies of the scan function and the folder list; the worker puts a whole new map
 * in place, wakes waiting lookups and queues the indexed signal to the main thread. Lookups block
 * until the first map exists and then answer from the latest one, even while a newer reading runs.
 */
#include "app/desktop/ApplicationFolderIndex.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cctype>

#include "app/catalog/ApplicationMetadataReader.h"
#include "app/catalog/InstalledApplicationCatalog.h"

namespace velmar::app {

namespace fs = std::filesystem;

namespace {

// The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
// which it does not accept.
std::string lowerCase(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Bursts of changes (an installation writes many files) make one reading.
constexpr int rescanDelayMilliseconds = 500;

}  // namespace

ApplicationFolderIndex::Entries ApplicationFolderIndex::scanFolders(const std::vector<fs::path>& folders) {
    Entries entries;
    // Entries keep the order of the folders, so copies in an earlier folder come first in a
    // lookup's result; a bundle that yields no identifier is left out.
    for (const auto& folder : folders)
        for (const auto& bundle : collectApplicationBundles(folder))
            if (auto identifier = bundleIdentifierOfBundle(bundle)) entries.emplace_back(bundle, *identifier);
    return entries;
}

ApplicationFolderIndex::ApplicationFolderIndex(std::vector<fs::path> folders, Scanning scan, QObject* parent)
    : QObject(parent), folders_(std::move(folders)), scan_(scan ? std::move(scan) : Scanning(&scanFolders)) {
    reader_.setMaxThreadCount(1);
    rescanDelay_.setSingleShot(true);
    rescanDelay_.setInterval(rescanDelayMilliseconds);
    connect(&rescanDelay_, &QTimer::timeout, this, &ApplicationFolderIndex::startReading);
    // Each further change restarts the timer: changes at 0, 200 and 400 ms give one reading, at
    // 900 ms.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &rescanDelay_, qOverload<>(&QTimer::start));
    watchFolders();
    startReading();
}

ApplicationFolderIndex::~ApplicationFolderIndex() {
    // A reading still running ends first; it writes only into the shared part.
    reader_.waitForDone();
}

void ApplicationFolderIndex::watchFolders() {
    // A folder made later (the user's own applications folder) is watched once a reading
    // finds it; its parent's change brings that reading.
    QStringList paths;
    for (const auto& folder : folders_) {
        std::error_code error;
        if (fs::is_directory(folder, error)) paths.append(QString::fromStdString(folder.string()));
        if (folder.has_parent_path() && fs::is_directory(folder.parent_path(), error))
            paths.append(QString::fromStdString(folder.parent_path().string()));
    }
    // The folders /Applications and /home/u/Applications ask for /Applications, /,
    // /home/u/Applications and /home/u; folders with the same parent would name it twice.
    paths.removeDuplicates();
    for (const auto& watched : watcher_.directories())
        if (!paths.contains(watched)) watcher_.removePath(watched);
    for (const auto& path : paths)
        if (!watcher_.directories().contains(path)) watcher_.addPath(path);
}

void ApplicationFolderIndex::startReading() {
    {
        std::lock_guard lock(shared_->mutex);
        // One reading at a time; a change during it asks for one more afterwards.
        if (shared_->readingsRunning > 0) {
            shared_->rereadWanted = true;
            return;
        }
        ++shared_->readingsRunning;
    }
    // The watches are set before the scan starts, so a change made while it walks the folders
    // still leads to another reading.
    watchFolders();
    // The worker only carries this pointer; it is tested on the main thread, where the index may
    // be gone before the queued call runs.
    QPointer<ApplicationFolderIndex> self(this);
    reader_.start([shared = shared_, scan = scan_, folders = folders_, self] {
        auto entries = scan(folders);
        std::map<std::string, std::vector<fs::path>> byIdentifier;
        for (auto& [bundle, identifier] : entries) byIdentifier[lowerCase(identifier)].push_back(std::move(bundle));
        bool again = false;
        {
            std::lock_guard lock(shared->mutex);
            shared->bundlesByIdentifier = std::move(byIdentifier);
            shared->hasIndex = true;
            --shared->readingsRunning;
            again = std::exchange(shared->rereadWanted, false);
        }
        shared->ready.notify_all();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, again] {
                if (!self) return;
                emit self->indexed();
                if (again) self->startReading();
            },
            Qt::QueuedConnection);
    });
}

std::vector<fs::path> ApplicationFolderIndex::applicationURLs(const std::string& bundleIdentifier) const {
    std::unique_lock lock(shared_->mutex);
    // Waiting on the main thread cannot lock up on the event loop, since the worker sets hasIndex
    // and notifies before it queues anything there.
    shared_->ready.wait(lock, [&] { return shared_->hasIndex; });
    auto found = shared_->bundlesByIdentifier.find(lowerCase(bundleIdentifier));
    if (found == shared_->bundlesByIdentifier.end()) return {};
    return found->second;
}

}  // namespace velmar::app
