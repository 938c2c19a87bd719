/*
 * Answers from a map; for a bundle not yet in it, the reading runs on a pool thread and the result
 * is stored when the watcher reports its end.
 */
#include "app/catalog/CloneSharingLookup.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace velmar::app {

std::optional<desktop::CloneIsolation> CloneSharingLookup::isolationOf(const std::filesystem::path& bundle) {
    if (auto known = read_.find(bundle); known != read_.end()) return known->second;
    // Stored before the reading starts, so that asking again meanwhile starts no second one.
    read_[bundle] = std::nullopt;
    auto* watcher = new QFutureWatcher<desktop::CloneIsolation>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, bundle] {
        read_[bundle] = watcher->result();
        watcher->deleteLater();
        emit found();
    });
    watcher->setFuture(QtConcurrent::run([bundle] { return desktop::cloneIsolationOf(bundle); }));
    return std::nullopt;
}

}  // namespace velmar::app
