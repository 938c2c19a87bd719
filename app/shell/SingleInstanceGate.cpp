#include "app/shell/SingleInstanceGate.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace velmar::app {
namespace {

constexpr QByteArrayView activationRequest = "show\n";
constexpr int answerTimeoutMilliseconds = 2000;

}  // namespace

SingleInstanceGate::SingleInstanceGate(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {
    if (path_.isEmpty()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (folder.isEmpty()) folder = QDir::tempPath();
        path_ = folder + QStringLiteral("/velmar-main-window");
    }
    // No access options: with them the server binds elsewhere and renames its socket over
    // the path, which would take the name from a running first process. The runtime folder
    // is the user's own.
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) return;
                if (peer->readLine(64) == activationRequest.toByteArray()) emit activationRequested();
                peer->write("ok\n");
                peer->flush();
                peer->disconnectFromServer();
            });
        }
    });
}

bool SingleInstanceGate::claim() {
    if (listen()) return true;
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (socket.waitForConnected(answerTimeoutMilliseconds)) {
        socket.write(activationRequest.data(), activationRequest.size());
        socket.flush();
        if (socket.waitForReadyRead(answerTimeoutMilliseconds) && socket.canReadLine()) return false;
    }
    // Nobody answers: the socket is left over from a process that ended.
    QLocalServer::removeServer(path_);
    listen();
    return true;
}

bool SingleInstanceGate::listen() { return server_.listen(path_); }

}  // namespace velmar::app
