#include "app/screens/clonelibrary/CustomIconImport.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "app/model/CloneIconRenderer.h"

namespace velmar::app {

Expected<Bytes, CustomIconImportError> CustomIconImport::process(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return unexpected(CustomIconImportError::unreadable);
    // Read one byte past the limit, so that a file that grew after a size check is caught too.
    QByteArray data = file.read(maximumFileByteCount + 1);
    if (file.error() != QFileDevice::NoError) return unexpected(CustomIconImportError::unreadable);
    if (data.size() > maximumFileByteCount) return unexpected(CustomIconImportError::tooLarge);

    // The size the picture declares, read from its header before anything is decoded.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QSize declared = reader.size();
    if (declared.isValid() &&
        (declared.width() > CloneIconRenderer::maximumPictureSide ||
         declared.height() > CloneIconRenderer::maximumPictureSide ||
         std::int64_t(declared.width()) * declared.height() > CloneIconRenderer::maximumPicturePixelCount))
        return unexpected(CustomIconImportError::tooLarge);

    Bytes bytes(data.begin(), data.end());
    auto png = CloneIconRenderer::processCustomIcon(bytes, iconSide, decodingLimit);
    if (!png) return unexpected(CustomIconImportError::invalidImage);
    return std::move(*png);
}

QCoro::Task<Expected<Bytes, CustomIconImportError>> CustomIconImport::run(QString path) {
    auto future = QtConcurrent::run([path] { return process(path); });
    co_return co_await future;
}

}  // namespace velmar::app
