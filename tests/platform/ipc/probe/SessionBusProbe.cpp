// A program that starts as the application does (its group set aside, the application's own
// session bus lookup linked in) and prints whether it reached the session bus:
// "connected NAME" with its unique name on the bus, or "not connected".
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>

#include "platform/ipc/ApplicationGroup.h"

int main(int argc, char** argv) {
    velmar::ipc::setAsideStartGroup({});
    QCoreApplication application(argc, argv);
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface())
        std::printf("connected %s\n", qPrintable(bus.baseService()));
    else
        std::printf("not connected\n");
    return 0;
}
