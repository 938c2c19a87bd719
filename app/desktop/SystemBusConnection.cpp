#include "app/desktop/SystemBusConnection.h"

namespace velmar::app {

SystemBusConnection::SystemBusConnection(QString address) : address_(std::move(address)) {}

SystemBusConnection::~SystemBusConnection() {
    if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
}

std::optional<QDBusConnection> SystemBusConnection::connection() {
    if (!name_.isEmpty()) {
        QDBusConnection kept(name_);
        if (kept.isConnected()) return kept;
        QDBusConnection::disconnectFromBus(name_);
        name_.clear();
    }
    // A name of its own for each try: a connection Qt still holds under the last name (a caller
    // may keep a copy) never stands in for the new one.
    const auto name = QStringLiteral("velmar-system-bus-%1-%2").arg(quintptr(this), 0, 16).arg(++attempts_);
    auto bus = address_.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                                  : QDBusConnection::connectToBus(address_, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }
    name_ = name;
    return bus;
}

}  // namespace velmar::app
