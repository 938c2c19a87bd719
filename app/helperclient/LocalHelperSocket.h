#pragma once

#include <QLocalSocket>
#include <QString>
#include <QTimer>

#include "app/helperclient/HelperSocket.h"

namespace velmar::app {

// A Unix-domain stream socket to the daemon's service, connected with the application's group
// (the daemon serves no connection made without it).
class LocalHelperSocket final : public HelperSocket {
    Q_OBJECT
public:
    explicit LocalHelperSocket(QString socketPath, QObject* parent = nullptr);
    ~LocalHelperSocket() override;

    void connectToDaemon() override;
    bool write(const QByteArray& bytes) override;
    QByteArray readAvailable() override;
    void close() override;

private:
    void tryConnecting();
    void end();

    QString socketPath_;
    QLocalSocket socket_;
    // Tries again while the daemon's queue of connections is full.
    QTimer retry_;
    bool wasConnected_ = false;
    bool ended_ = false;
};

}  // namespace velmar::app
