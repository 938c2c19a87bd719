#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/catalog/InstalledApplicationCatalog.h"

namespace velmar::app {

class ApplicationFolderIndex;

// What tells that the installed applications changed while the application runs: the
// application folders' index read again after a change of their contents (the daemon made or
// removed a bundle), and the package database's folder changing (a package installed, configured
// or removed: what a package's row says of it), a burst of its changes told once it is quiet.
// Made and used on the main thread.
class InstalledApplicationsWatch final : public QObject, public InstalledApplicationsWatching {
    Q_OBJECT
public:
    InstalledApplicationsWatch(std::shared_ptr<ApplicationFolderIndex> index, std::filesystem::path packageDatabase,
                               QObject* parent = nullptr);

    void setOnChange(std::function<void()> handler) override { onChange_ = std::move(handler); }

private:
    void tell();

    std::shared_ptr<ApplicationFolderIndex> index_;
    std::function<void()> onChange_;
    // The index's first reading is of the folders as they were: no change to tell.
    bool indexRead_ = false;
    QFileSystemWatcher packageDatabase_;
    QTimer quiet_;
};

}  // namespace velmar::app
