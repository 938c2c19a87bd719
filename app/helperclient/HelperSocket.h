#pragma once

#include <QByteArray>
#include <QObject>

#include "app/model/HelperConnectionError.h"

namespace velmar::app {

// The byte stream of one request to the daemon: a local socket, or a stand-in in tests.
// Everything happens on the main thread.
class HelperSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts connecting; ends in `connected` or in `lost` with `connectionInvalidated`.
    virtual void connectToDaemon() = 0;
    // Queues bytes for the daemon; false when the stream is already broken.
    virtual bool write(const QByteArray& bytes) = 0;
    // Takes every byte received so far.
    virtual QByteArray readAvailable() = 0;
    // Ends the stream at once; no signal follows.
    virtual void close() = 0;

signals:
    void connected();
    void readable();
    // The stream ended: `connectionInvalidated` before it was connected, else
    // `connectionInterrupted`.
    void lost(velmar::app::HelperConnectionError reason);
};

}  // namespace velmar::app
