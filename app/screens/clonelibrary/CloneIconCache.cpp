#include "app/screens/clonelibrary/CloneIconCache.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>
#include <QThreadPool>
#include <deque>
#include <mutex>

namespace velmar::app {
namespace {

// Decoded no larger than drawn, premultiplied as the painter wants it, so that drawing a
// picture on the main thread is a plain copy.
std::optional<QImage> readPicture(const QString& path, int side, double devicePixelRatio) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && (size.width() > side || size.height() > side))
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// Two readers at most: the pictures arrive a little later, and the main thread keeps a core
// while the page is built and painted.
QThreadPool& readerPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

constexpr int readerCount = 2;

}  // namespace

// What the cache shares with its readers: the paths to read and the pictures read. A reader
// takes paths until none is left; the cache is woken once for however many pictures
// arrive before it takes them, so many pictures cost the main thread one event.
struct CloneIconCache::Readers {
    std::mutex mutex;
    std::deque<std::string> waiting;
    std::vector<std::pair<std::string, std::optional<QImage>>> arrived;
    CloneIconCache* cache = nullptr;  // none once the cache is gone
    int running = 0;
    bool woken = false;
    int side = 0;
    double devicePixelRatio = 1;

    static void read(std::shared_ptr<Readers> readers) {
        for (;;) {
            std::string key;
            {
                std::lock_guard lock(readers->mutex);
                if (readers->waiting.empty() || !readers->cache) {
                    --readers->running;
                    return;
                }
                key = std::move(readers->waiting.front());
                readers->waiting.pop_front();
            }
            auto image = readPicture(QString::fromStdString(key), readers->side, readers->devicePixelRatio);
            std::lock_guard lock(readers->mutex);
            readers->arrived.emplace_back(std::move(key), std::move(image));
            if (readers->cache && !std::exchange(readers->woken, true))
                QMetaObject::invokeMethod(readers->cache, &CloneIconCache::takeArrived, Qt::QueuedConnection);
        }
    }
};

CloneIconCache::CloneIconCache(int side, double devicePixelRatio, QObject* parent)
    : QObject(parent), readers_(std::make_shared<Readers>()) {
    readers_->cache = this;
    readers_->side = side;
    readers_->devicePixelRatio = devicePixelRatio;
}

CloneIconCache::~CloneIconCache() {
    // Readers still running stop at their next picture and wake nothing.
    std::lock_guard lock(readers_->mutex);
    readers_->cache = nullptr;
    readers_->waiting.clear();
}

std::optional<QImage> CloneIconCache::image(const std::filesystem::path& path) {
    auto key = path.string();
    QDateTime modified = QFileInfo(QString::fromStdString(key)).lastModified();
    auto& entry = entries_[key];
    if (entry.loading || (entry.read && entry.modified == modified)) return entry.image;
    entry.modified = modified;
    entry.loading = true;
    ++loading_;
    queued_.push_back(std::move(key));
    hold(held_);
    return entry.image;
}

void CloneIconCache::hold(bool held) {
    held_ = held;
    if (held_ || queued_.empty()) return;
    int starting = 0;
    {
        std::lock_guard lock(readers_->mutex);
        for (auto& key : std::exchange(queued_, {})) readers_->waiting.push_back(std::move(key));
        starting = std::min<int>(readerCount - readers_->running, int(readers_->waiting.size()));
        readers_->running += starting;
    }
    for (int reader = 0; reader < starting; ++reader)
        readerPool().start([readers = readers_] { Readers::read(readers); });
}

void CloneIconCache::takeArrived() {
    std::vector<std::pair<std::string, std::optional<QImage>>> arrived;
    {
        std::lock_guard lock(readers_->mutex);
        arrived.swap(readers_->arrived);
        readers_->woken = false;
    }
    for (auto& [key, image] : arrived) {
        auto& entry = entries_[key];
        entry.loading = false;
        entry.read = true;
        entry.image = std::move(image);
        --loading_;
    }
    for (const auto& [key, image] : arrived) emit imageLoaded(QString::fromStdString(key));
}

}  // namespace velmar::app
