#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace velmar::app {

// One application process per user: the first opens a local socket in the user's runtime
// folder; a later launch finds it, asks the first to bring its window forward and ends.
class SingleInstanceGate final : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: "<runtime folder>/velmar-main-window".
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

    QString path_;
    QLocalServer server_;
};

}  // namespace velmar::app
