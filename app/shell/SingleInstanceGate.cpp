#include "app/shell/SingleInstanceGate.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QtGlobal>

#include "app/model/UserFolders.h"
#include "platform/ipc/PeerCredentials.h"

namespace velmar::app {
namespace {

constexpr QByteArrayView activationRequest = "show\n";
constexpr int answerTimeoutMilliseconds = 2000;

}  // namespace

SingleInstanceGate::SingleInstanceGate(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {
    if (path_.isEmpty()) {
        if (auto folder = userRuntimeFolder())
            path_ = QString::fromStdString((*folder / "velmar-main-window").string());
        else
            qWarning("No folder of the user's alone for the single-instance socket: every launch runs on its own");
    }
    // No access options: with them the server binds elsewhere and renames its socket over
    // the path, which would take the name from a running first process. The folder is the
    // user's alone.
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
    if (path_.isEmpty() || listen()) return true;
    if (askRunningOne()) return false;
    // Nobody of the user's answers: the socket is left over from a process that ended.
    QLocalServer::removeServer(path_);
    listen();
    return true;
}

bool SingleInstanceGate::askRunningOne() {
    struct stat status {};
    const QByteArray path = path_.toLocal8Bit();
    if (::lstat(path.constData(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(answerTimeoutMilliseconds)) return false;
    // The listener too: the kernel names the user who listens there.
    const auto listener = ipc::readPeerUserID(static_cast<int>(socket.socketDescriptor()));
    if (!listener || *listener != ::getuid()) return false;
    socket.write(activationRequest.data(), activationRequest.size());
    socket.flush();
    return socket.waitForReadyRead(answerTimeoutMilliseconds) && socket.canReadLine();
}

bool SingleInstanceGate::listen() { return server_.listen(path_); }

}  // namespace velmar::app
