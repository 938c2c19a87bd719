#include "app/screens/clonelibrary/CloneIconCache.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace velmar::app {
namespace {

// Decoded no larger than the card needs, so that a large picture costs little.
std::optional<QImage> readPicture(const QString& path, int side) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && (size.width() > side || size.height() > side))
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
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
    [](QPointer<CloneIconCache> self, QString file, std::string key, int side) -> QCoro::Task<> {
        auto future = QtConcurrent::run([file, side] { return readPicture(file, side); });
        auto image = co_await future;
        if (!self) co_return;
        auto& entry = self->entries_[key];
        entry.loading = false;
        entry.read = true;
        entry.image = std::move(image);
        emit self->imageLoaded(file);
    }(this, file, key, side_);
    return entry.image;
}

}  // namespace velmar::app
