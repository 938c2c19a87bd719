#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>

namespace velmar::app {

// The system bus, connected when it is needed: a bus that was not there yet when Velmar started,
// or that went away and came back since, is reached at the next use. (Qt's own system bus
// connection is made once per process and stays unconnected for good when that first try failed.)
class SystemBusConnection {
public:
    // The system bus; with an address ("unix:path=…"), that bus instead (a test's own).
    explicit SystemBusConnection(QString address = {});
    ~SystemBusConnection();
    SystemBusConnection(const SystemBusConnection&) = delete;
    SystemBusConnection& operator=(const SystemBusConnection&) = delete;

    // The bus, connected now; none when it cannot be reached.
    std::optional<QDBusConnection> connection();

private:
    QString address_;
    QString name_;  // of the connection made last, while it is kept
    int attempts_ = 0;
};

}  // namespace velmar::app
