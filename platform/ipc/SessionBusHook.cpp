// Linked into the application's own program, whose exported definition the D-Bus library's
// users reach before the library's: the session bus of a program in secure mode is found by
// SecureModeSessionBus; every other bus, and every program not in secure mode, is the
// library's own business.
#include <dlfcn.h>
#include <sys/auxv.h>

#include "platform/ipc/SecureModeSessionBus.h"

extern "C" {
struct DBusConnection;
struct DBusError;
}

namespace {

constexpr int sessionBusType = 0;  // DBUS_BUS_SESSION
constexpr const char* libraryVersion = "LIBDBUS_1_3";

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlvsym(RTLD_NEXT, name, libraryVersion));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) DBusConnection* dbus_bus_get_private(int type, DBusError* error) {
    using BusGet = DBusConnection* (*)(int, DBusError*);
    using Open = DBusConnection* (*)(const char*, DBusError*);
    using Register = unsigned (*)(DBusConnection*, DBusError*);
    using Release = void (*)(DBusConnection*);
    static const auto library = next<BusGet>("dbus_bus_get_private");
    if (type != sessionBusType || ::getauxval(AT_SECURE) == 0) return library ? library(type, error) : nullptr;

    const auto address = velmar::ipc::secureModeSessionBusAddress(velmar::ipc::processSessionBusSources());
    static const auto open = next<Open>("dbus_connection_open_private");
    static const auto registerOnBus = next<Register>("dbus_bus_register");
    static const auto close = next<Release>("dbus_connection_close");
    static const auto unref = next<Release>("dbus_connection_unref");
    if (!address || !open || !registerOnBus || !close || !unref) return library ? library(type, error) : nullptr;
    DBusConnection* connection = open(address->c_str(), error);
    if (!connection) return nullptr;
    if (!registerOnBus(connection, error)) {
        close(connection);
        unref(connection);
        return nullptr;
    }
    return connection;
}
