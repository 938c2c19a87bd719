#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/store/ApplicationAccessService.h"

namespace velmar::app {

// The application bundles of the application folders by bundle identifier, read off the
// main thread once and again whenever a folder's contents change, so that finding a
// registered application does not walk the folders on every resolution. A lookup before the
// first reading has ended waits for it. Made and used on the main thread.
class ApplicationFolderIndex final : public QObject, public InstalledApplicationLocating {
    Q_OBJECT
public:
    // Each bundle found and its bundle identifier.
    using Entries = std::vector<std::pair<std::filesystem::path, std::string>>;
    using Scanning = std::function<Entries(const std::vector<std::filesystem::path>& folders)>;

    // `scan` none: the catalog's walk of each folder, reading each bundle's identifier.
    explicit ApplicationFolderIndex(std::vector<std::filesystem::path> folders, Scanning scan = {},
                                    QObject* parent = nullptr);
    ~ApplicationFolderIndex() override;

    std::vector<std::filesystem::path> applicationURLs(const std::string& bundleIdentifier) const override;

    static Entries scanFolders(const std::vector<std::filesystem::path>& folders);

signals:
    // A reading has ended and its result is in place.
    void indexed();

private:
    void startReading();
    void watchFolders();

    std::vector<std::filesystem::path> folders_;
    Scanning scan_;
    QFileSystemWatcher watcher_;
    // Its own thread: a lookup waiting for the first reading must not wait behind other work
    // of the shared pool (which may be lookups themselves).
    QThreadPool reader_;
    QTimer rescanDelay_;
    // Shared with the reading thread.
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        bool hasIndex = false;
        int readingsRunning = 0;
        bool rereadWanted = false;
        std::map<std::string, std::vector<std::filesystem::path>> bundlesByIdentifier;  // lower-case keys
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace velmar::app
