#include "app/helperclient/LocalHelperSocket.h"

namespace velmar::app {

LocalHelperSocket::LocalHelperSocket(QString socketPath, QObject* parent)
    : HelperSocket(parent), socketPath_(std::move(socketPath)) {
    connect(&socket_, &QLocalSocket::connected, this, [this] {
        wasConnected_ = true;
        emit connected();
    });
    connect(&socket_, &QLocalSocket::readyRead, this, &HelperSocket::readable);
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this] { end(); });
    connect(&socket_, &QLocalSocket::disconnected, this, [this] { end(); });
}

// The stream closing with the object reports nothing: its owner is going too.
LocalHelperSocket::~LocalHelperSocket() {
    ended_ = true;
    socket_.disconnect(this);
}

void LocalHelperSocket::connectToDaemon() { socket_.connectToServer(socketPath_, QIODevice::ReadWrite); }

bool LocalHelperSocket::write(const QByteArray& bytes) {
    if (ended_ || socket_.state() != QLocalSocket::ConnectedState) return false;
    return socket_.write(bytes) == bytes.size();
}

QByteArray LocalHelperSocket::readAvailable() { return socket_.readAll(); }

void LocalHelperSocket::close() {
    ended_ = true;
    socket_.abort();
}

void LocalHelperSocket::end() {
    if (ended_) return;
    ended_ = true;
    emit lost(wasConnected_ ? HelperConnectionError::connectionInterrupted : HelperConnectionError::connectionInvalidated);
}

}  // namespace velmar::app
