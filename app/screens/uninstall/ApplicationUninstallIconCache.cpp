#include "app/screens/uninstall/ApplicationUninstallIconCache.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "app/catalog/ApplicationIcons.h"

namespace velmar::app {
namespace {

// One reader at a lowered priority, so that the main thread keeps its core while the list is
// built and scrolled; a screenful of icons still arrives well within a second.
QThreadPool& readers() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

QDateTime modificationTime(const QString& path) { return QFileInfo(path).lastModified(); }

}  // namespace

ApplicationUninstallIconCache::ApplicationUninstallIconCache(Loader loader, QObject* parent)
    : QObject(parent), loader_(loader ? std::move(loader) : Loader(&ApplicationUninstallIconCache::defaultLoader)) {}

ApplicationUninstallIconCache::~ApplicationUninstallIconCache() = default;

QImage ApplicationUninstallIconCache::defaultLoader(const QString& path) {
    // Nice values are per thread on Linux; the pool is ours alone, so it stays lowered.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    auto image = bundleIconImage(path.toStdString());
    if (!image || image->isNull()) return {};
    if (image->width() > pixelSide || image->height() > pixelSide)
        return image->scaled(pixelSide, pixelSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return *image;
}

std::optional<QImage> ApplicationUninstallIconCache::cachedIcon(const QString& path) const {
    auto entry = entries_.constFind(path);
    return entry == entries_.cend() ? std::nullopt : entry->image;
}

void ApplicationUninstallIconCache::loadIcon(const QString& path) {
    ++shownCounts_[path];
    auto& entry = entries_[path];
    if (entry.reading) return;
    auto modified = modificationTime(path);
    if (entry.image && entry.modified == modified) return;
    entry.modified = modified;
    if (std::ranges::find(waiting_, path) != waiting_.end()) return;
    waiting_.push_back(path);
    // One turn of the main thread first: what is queued there (the list's paint) runs before
    // any read starts.
    if (!std::exchange(turnScheduled_, true)) QTimer::singleShot(0, this, &ApplicationUninstallIconCache::startWaitingReads);
}

void ApplicationUninstallIconCache::releaseIcon(const QString& path) {
    auto count = shownCounts_.find(path);
    if (count == shownCounts_.end()) return;
    if (--count.value() <= 0) shownCounts_.erase(count);
}

void ApplicationUninstallIconCache::removeAllIcons() {
    ++generation_;
    entries_.clear();
    waiting_.clear();
    arrived_.clear();
    emit iconsRemoved();
}

void ApplicationUninstallIconCache::startWaitingReads() {
    turnScheduled_ = false;
    for (auto& path : std::exchange(waiting_, {}))
        // A path no tile shows any more is not read.
        if (shownCounts_.contains(path)) read(path);
}

void ApplicationUninstallIconCache::read(const QString& path) {
    auto& entry = entries_[path];
    entry.reading = true;
    ++reading_;
    ++loaderCalls_;
    [](QPointer<ApplicationUninstallIconCache> self, QString path, Loader loader, int generation) -> QCoro::Task<> {
        // Into a local first: this compiler frees temporaries of an awaited expression twice.
        auto future = QtConcurrent::run(&readers(), [loader, path] { return loader(path); });
        QImage image = co_await future;
        if (!self) co_return;
        --self->reading_;
        if (generation != self->generation_) co_return;
        auto& entry = self->entries_[path];
        entry.reading = false;
        entry.image = std::move(image);
        self->arrived_.push_back(path);
        if (self->arrived_.size() == 1) QTimer::singleShot(0, self, &ApplicationUninstallIconCache::announceArrived);
    }(this, path, loader_, generation_);
}

void ApplicationUninstallIconCache::announceArrived() {
    // A few milliseconds' worth of tiles at a time, so that many icons arriving at once never
    // hold up the window's other events.
    QElapsedTimer slice;
    slice.start();
    std::size_t count = 0;
    while (count < arrived_.size() && slice.elapsed() < 4) emit iconLoaded(arrived_[count++]);
    arrived_.erase(arrived_.begin(), arrived_.begin() + std::ptrdiff_t(count));
    if (!arrived_.empty()) QTimer::singleShot(0, this, &ApplicationUninstallIconCache::announceArrived);
}

}  // namespace velmar::app
