/*
 * Turns two sources of change, the folder index and the package database's folder, into calls of
 * one handler. An index reading after the first is told at once, while folder changes first pass
 * through a single-shot timer.
 */
#include "app/desktop/InstalledApplicationsWatch.h"

#include <utility>

#include "app/desktop/ApplicationFolderIndex.h"

namespace velmar::app {

namespace {

// A package system at work changes its database folder many times a second.
constexpr int quietMilliseconds = 1000;

}  // namespace

InstalledApplicationsWatch::InstalledApplicationsWatch(std::shared_ptr<ApplicationFolderIndex> index,
                                                       std::filesystem::path packageDatabase, QObject* parent)
    : QObject(parent), index_(std::move(index)) {
    connect(index_.get(), &ApplicationFolderIndex::indexed, this, [this] {
        if (std::exchange(indexRead_, true)) tell();
    });
    quiet_.setSingleShot(true);
    quiet_.setInterval(quietMilliseconds);
    connect(&quiet_, &QTimer::timeout, this, &InstalledApplicationsWatch::tell);
    std::error_code error;
    if (std::filesystem::is_directory(packageDatabase, error))
        packageDatabase_.addPath(QString::fromStdString(packageDatabase.string()));
    // Starting a running timer begins its interval anew: changes at 0, 400 and 900 ms are told
    // once, at 1900 ms.
    connect(&packageDatabase_, &QFileSystemWatcher::directoryChanged, &quiet_, qOverload<>(&QTimer::start));
}

void InstalledApplicationsWatch::tell() {
    if (onChange_) onChange_();
}

}  // namespace velmar::app
