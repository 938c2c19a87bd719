/*
 * Keeps drawn pictures in one store shared by all callers, looking there first and drawing only on
 * a miss.
 */
#include "app/kit/KeptPictures.h"

#include <algorithm>
#include <mutex>

#include <QCache>
#include <QImage>

namespace velmar::app {

QPixmap keptPicture(const QString& key, QSize size, double ratio, const std::function<void(QPainter&)>& draw) {
    static std::mutex guard;
    static QCache<QString, QPixmap> pictures(48 * 1024);  // kibibytes
    if (size.isEmpty()) return {};
    const QString whole = key + QStringLiteral("|%1x%2@%3").arg(size.width()).arg(size.height()).arg(ratio);
    {
        std::lock_guard lock(guard);
        if (auto* found = pictures.object(whole)) return *found;
    }
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // Drawn without the lock, so `draw` may itself ask for a kept picture.
        QPainter painter(&image);
        draw(painter);
    }
    QPixmap picture = QPixmap::fromImage(image);
    std::lock_guard lock(guard);
    // The cost is in kibibytes, at least 1: 200 x 48 pixels of 4 bytes count as 37.
    pictures.insert(whole, new QPixmap(picture), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    return picture;
}

}  // namespace velmar::app
