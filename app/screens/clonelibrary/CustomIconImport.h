#pragma once

#include <QString>
#include <cstdint>

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

#include <qcoro/qcorotask.h>

namespace velmar::app {

// Why a chosen picture was not taken.
enum class CustomIconImportError {
    unreadable,    // the file could not be read
    tooLarge,      // the file, or the image size it declares, is past the limits below
    invalidImage,  // no picture the application can decode
};

// Reads a picture the user chose and makes the clone's custom icon of it, on a worker thread
// so that the window never waits for the disk or the decoder.
class CustomIconImport {
public:
    static constexpr std::int64_t maximumFileByteCount = 20 * 1024 * 1024;
    static constexpr int iconSide = 512;
    static constexpr int decodingLimit = 4096;

    CustomIconImport() = delete;
    // The 512-pixel PNG of the picture's centred square.
    static QCoro::Task<Expected<Bytes, CustomIconImportError>> run(QString path);
    // The same work on the calling thread.
    static Expected<Bytes, CustomIconImportError> process(const QString& path);
};

}  // namespace velmar::app
