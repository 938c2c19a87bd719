#include "app/screens/clonelibrary/CloneIconCache.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QFileInfo>
#include <QImageReader>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace velmar::app {
namespace {

// Decoded no larger than the card needs, so that a large picture costs little.
std::optional<QImage> readPicture(const QString& path, int side) {
    // Nice values are per thread on Linux; the pool is ours alone, so it stays lowered.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && (size.width() > side || size.height() > side))
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

// Two readers at a lowered priority: the pictures arrive a little later, and the main thread
// keeps its core while the page is built and painted.
QThreadPool& readers() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

}  // namespace

CloneIconCache::CloneIconCache(int side, QObject* parent) : QObject(parent), side_(side) {}

std::optional<QImage> CloneIconCache::image(const std::filesystem::path& path) {
    auto key = path.string();
    QString file = QString::fromStdString(key);
    QDateTime modified = QFileInfo(file).lastModified();
    auto& entry = entries_[key];
    if (entry.loading || (entry.read && entry.modified == modified)) return entry.image;
    entry.modified = modified;
    entry.loading = true;
    ++loading_;
    if (held_)
        queued_.push_back(key);
    else
        read(key);
    return entry.image;
}

void CloneIconCache::hold(bool held) {
    held_ = held;
    if (held_) return;
    for (auto& key : std::exchange(queued_, {})) read(std::move(key));
}

void CloneIconCache::read(std::string key) {
    QString file = QString::fromStdString(key);
    [](QPointer<CloneIconCache> self, QString file, std::string key, int side) -> QCoro::Task<> {
        auto future = QtConcurrent::run(&readers(), [file, side] { return readPicture(file, side); });
        auto image = co_await future;
        if (!self) co_return;
        auto& entry = self->entries_[key];
        entry.loading = false;
        --self->loading_;
        entry.read = true;
        entry.image = std::move(image);
        self->announce(file);
    }(this, file, std::move(key), side_);
}

void CloneIconCache::announce(const QString& file) {
    arrived_.push_back(file);
    if (arrived_.size() == 1) QTimer::singleShot(0, this, &CloneIconCache::announceArrived);
}

void CloneIconCache::announceArrived() {
    // A few milliseconds' worth of cards at a time, so that many pictures arriving at once
    // never hold up the window's other events.
    QElapsedTimer slice;
    slice.start();
    std::size_t count = 0;
    while (count < arrived_.size() && slice.elapsed() < 4) emit imageLoaded(arrived_[count++]);
    arrived_.erase(arrived_.begin(), arrived_.begin() + std::ptrdiff_t(count));
    if (!arrived_.empty()) QTimer::singleShot(0, this, &CloneIconCache::announceArrived);
}

}  // namespace velmar::app
