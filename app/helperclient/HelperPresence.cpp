#include "app/helperclient/HelperPresence.h"

#include "platform/ipc/PeerCredentials.h"
#include "platform/ipc/UnixSocket.h"

namespace velmar::app {

SocketHelperPresence::SocketHelperPresence(std::filesystem::path socketPath, std::filesystem::path program,
                                           QObject* parent)
    : HelperPresenceWatching(parent), socketPath_(std::move(socketPath)), program_(std::move(program)) {}

bool SocketHelperPresence::follow() {
    stop();
    // Never waits: a daemon whose queue of connections is full is taken as not there this time.
    auto connection = ipc::connectUnixSocket(socketPath_, ipc::SocketBlocking::no);
    if (!connection) return false;
    auto peer = ipc::readPeerCredentials(connection->get());
    if (!peer || !peer->pidfd || peer->pidfd->hasExited()) return false;
    daemon_ = peer->pidfd;
    ending_ = std::make_unique<QSocketNotifier>(daemon_->fd(), QSocketNotifier::Read);
    connect(ending_.get(), &QSocketNotifier::activated, this, [this] {
        stop();
        emit ended();
    });
    return true;
}

bool SocketHelperPresence::isProgramInstalled() const {
    std::error_code error;
    // Only a program known to be gone counts as gone: a folder that cannot be read says nothing.
    return std::filesystem::exists(program_, error) || error;
}

void SocketHelperPresence::stop() {
    if (ending_) {
        ending_->setEnabled(false);
        // Deleted later: this may run inside the notifier's own signal.
        ending_.release()->deleteLater();
    }
    daemon_.reset();
}

}  // namespace velmar::app
