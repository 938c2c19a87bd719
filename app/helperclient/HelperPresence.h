#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <filesystem>
#include <memory>

#include "platform/process/Pidfd.h"

namespace velmar::app {

// Tells when the daemon the application follows ends, as soon as it does: a stopped service
// closes no connection the application holds (each request makes its own). Main thread only.
class HelperPresenceWatching : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Follows the daemon that listens on its socket now, in place of any followed before;
    // false when none listens.
    virtual bool follow() = 0;
    // Follows nothing any more; no `ended` comes.
    virtual void stop() = 0;
    // Whether the daemon's program lies where it is installed: one removed with its package
    // never listens again, however long it is looked for.
    virtual bool isProgramInstalled() const { return true; }

signals:
    // The daemon followed has ended; nothing is followed until the next `follow`.
    void ended();
};

// Follows the process at the other end of a connection to the daemon's socket (the kernel's
// record of the listener, which a recycled pid cannot take the place of) and hears of its end
// from that process's pidfd. The connection itself is closed at once.
class SocketHelperPresence final : public HelperPresenceWatching {
    Q_OBJECT
public:
    SocketHelperPresence(std::filesystem::path socketPath, std::filesystem::path program, QObject* parent = nullptr);

    bool follow() override;
    void stop() override;
    bool isProgramInstalled() const override;

private:
    std::filesystem::path socketPath_;
    std::filesystem::path program_;
    std::shared_ptr<const process::Pidfd> daemon_;
    std::unique_ptr<QSocketNotifier> ending_;
};

}  // namespace velmar::app
