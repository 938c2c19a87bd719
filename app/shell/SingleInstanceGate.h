#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace velmar::app {

// One application process per user: the first opens a local socket in a folder of the user's
// alone (UserFolders.h); a later launch finds it, asks the first to bring its window forward
// and ends. A socket there that is not the user's own is never asked.
class SingleInstanceGate final : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: "velmar-main-window" in the user's runtime folder, none (no gate)
    // when the user has no folder of their own for it.
    explicit SingleInstanceGate(QString socketPath = {}, QObject* parent = nullptr);

    // True when this process is the first; otherwise the first was asked to come forward
    // (or, when it does not answer in time, a stale socket was taken over).
    bool claim();
    QString socketPath() const { return path_; }

signals:
    // Another launch asked for the window.
    void activationRequested();

private:
    bool listen();
    // Asks the process listening at the path, when it is the user's own, to come forward.
    bool askRunningOne();

    QString path_;
    QLocalServer server_;
};

}  // namespace velmar::app
