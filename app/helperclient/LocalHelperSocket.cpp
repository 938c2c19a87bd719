/*
 * Carries one byte stream to the daemon over a non-blocking Unix socket and reports its state
 * through signals. connectToDaemon tries at once, so connected or lost can be emitted before it
 * returns, while a full queue leads to timed retries. The shared ended_ flag keeps lost from being
 * emitted twice or after close.
 */
#include "app/helperclient/LocalHelperSocket.h"

#include <cerrno>

#include "platform/ipc/UnixSocket.h"

namespace velmar::app {

namespace {

constexpr std::chrono::milliseconds retryInterval{10};

}  // namespace

LocalHelperSocket::LocalHelperSocket(QString socketPath, QObject* parent)
    : HelperSocket(parent), socketPath_(std::move(socketPath)) {
    retry_.setSingleShot(true);
    retry_.setInterval(retryInterval);
    connect(&retry_, &QTimer::timeout, this, &LocalHelperSocket::tryConnecting);
    connect(&socket_, &QLocalSocket::readyRead, this, &HelperSocket::readable);
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this] { end(); });
    connect(&socket_, &QLocalSocket::disconnected, this, [this] { end(); });
}

// The stream closing with the object reports nothing: its owner is going too.
LocalHelperSocket::~LocalHelperSocket() {
    ended_ = true;
    socket_.disconnect(this);
}

void LocalHelperSocket::connectToDaemon() { tryConnecting(); }

void LocalHelperSocket::tryConnecting() {
    if (ended_) return;
    auto socket = ipc::connectUnixSocket(socketPath_.toStdString(), ipc::SocketBlocking::no);
    if (!socket) {
        // Retries have no limit of their own; HelperExchange ends them by closing the socket when
        // its time runs out.
        if (socket.error().systemCode == EAGAIN) {
            retry_.start();
        } else {
            end();
        }
        return;
    }
    if (!socket_.setSocketDescriptor(socket->get(), QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        end();
        return;
    }
    socket->release();  // the local socket owns it now
    // Set before the signal, since a failure while a slot runs must already count as interrupted.
    wasConnected_ = true;
    emit connected();
}

bool LocalHelperSocket::write(const QByteArray& bytes) {
    if (ended_ || socket_.state() != QLocalSocket::ConnectedState) return false;
    return socket_.write(bytes) == bytes.size();
}

QByteArray LocalHelperSocket::readAvailable() { return socket_.readAll(); }

void LocalHelperSocket::close() {
    // Set first, because abort can emit disconnected, which would otherwise make end report lost.
    ended_ = true;
    retry_.stop();
    socket_.abort();
}

// The socket is not aborted here, so a slot on lost can still read bytes already received, as
// HelperExchange does.
void LocalHelperSocket::end() {
    if (ended_) return;
    ended_ = true;
    emit lost(wasConnected_ ? HelperConnectionError::connectionInterrupted : HelperConnectionError::connectionInvalidated);
}

}  // namespace velmar::app
