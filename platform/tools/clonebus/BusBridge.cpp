#include "platform/tools/clonebus/BusBridge.h"

#include <gio/gio.h>

#include <climits>

namespace velmar::tools {

namespace {

constexpr char busName[] = "org.freedesktop.DBus";
constexpr guint32 doNotQueue = 4;
constexpr guint32 primaryOwner = 1;

GDBusConnection* connectTo(const std::string& address, GError** error) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

// A call to the bus itself; its reply, or none with `error` set.
GVariant* callBus(GDBusConnection* connection, const char* method, GVariant* parameters, const GVariantType* reply,
                  GError** error) {
    return g_dbus_connection_call_sync(connection, busName, "/org/freedesktop/DBus", busName, method, parameters, reply,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
}

std::string messageOf(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace

struct BusBridge::Link {
    std::string name;
    GDBusConnection* clone = nullptr;
    GDBusConnection* desktop = nullptr;
    guint cloneFilter = 0;
    guint desktopFilter = 0;

    ~Link() {
        for (auto [connection, filter] : {std::pair(clone, cloneFilter), std::pair(desktop, desktopFilter)}) {
            if (!connection) continue;
            if (filter) g_dbus_connection_remove_filter(connection, filter);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
    }
};

namespace {

using Link = BusBridge::Link;

// A message taken off a connection's worker thread to the main context.
struct Passed {
    Link* link;
    GDBusMessage* message;
};

template <void (*Handle)(Link&, GDBusMessage*)>
void passToMainContext(Link* link, GDBusMessage* message) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* passed = static_cast<Passed*>(data);
            Handle(*passed->link, passed->message);
            return G_SOURCE_REMOVE;
        },
        new Passed{link, message},
        [](gpointer data) {
            auto* passed = static_cast<Passed*>(data);
            g_object_unref(passed->message);
            delete passed;
        });
}

void sendToClone(Link& link, GDBusMessage* message) {
    g_dbus_connection_send_message(link.clone, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(message);
}

struct PendingCall {
    Link* link;
    GDBusMessage* call;  // as the clone's program sent it
};

void answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingCall*>(data);
    GError* error = nullptr;
    GDBusMessage* reply =
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
    GDBusMessage* answered = reply ? g_dbus_message_copy(reply, &error) : nullptr;
    if (answered) {
        g_dbus_message_set_reply_serial(answered, g_dbus_message_get_serial(pending->call));
        g_dbus_message_set_destination(answered, g_dbus_message_get_sender(pending->call));
        g_dbus_message_set_sender(answered, nullptr);
    } else {
        answered = g_dbus_message_new_method_error_literal(pending->call, "org.freedesktop.DBus.Error.NoReply",
                                                           error ? error->message : "no reply");
    }
    g_clear_error(&error);
    if (reply) g_object_unref(reply);
    sendToClone(*pending->link, answered);
    g_object_unref(pending->call);
    delete pending;
}

// A method call made on the clone's bus, to the desktop's service of the same name.
void forwardCall(Link& link, GDBusMessage* call) {
    GError* error = nullptr;
    GDBusMessage* forwarded = link.desktop ? g_dbus_message_copy(call, &error) : nullptr;
    if (!forwarded) {
        sendToClone(link, g_dbus_message_new_method_error_literal(call, "org.freedesktop.DBus.Error.ServiceUnknown",
                                                                  error ? error->message : "no desktop bus"));
        g_clear_error(&error);
        return;
    }
    g_dbus_message_set_destination(forwarded, link.name.c_str());
    g_dbus_message_set_sender(forwarded, nullptr);
    if (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) {
        g_dbus_connection_send_message(link.desktop, forwarded, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    } else {
        // No time limit of ours: the caller has its own.
        g_dbus_connection_send_message_with_reply(link.desktop, forwarded, G_DBUS_SEND_MESSAGE_FLAGS_NONE, INT_MAX,
                                                  nullptr, nullptr, answer,
                                                  new PendingCall{&link, G_DBUS_MESSAGE(g_object_ref(call))});
    }
    g_object_unref(forwarded);
}

// A signal of the desktop's service, to every program on the clone's bus.
void forwardSignal(Link& link, GDBusMessage* signal) {
    GError* error = nullptr;
    GDBusMessage* forwarded = g_dbus_message_copy(signal, &error);
    g_clear_error(&error);
    if (!forwarded) return;
    g_dbus_message_set_destination(forwarded, nullptr);
    g_dbus_message_set_sender(forwarded, nullptr);
    sendToClone(link, forwarded);
}

GDBusMessage* fromClone(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    passToMainContext<forwardCall>(static_cast<Link*>(data), message);
    return nullptr;
}

GDBusMessage* fromDesktop(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        g_strcmp0(g_dbus_message_get_sender(message), busName) == 0)
        return message;
    passToMainContext<forwardSignal>(static_cast<Link*>(data), message);
    return nullptr;
}

}  // namespace

const std::vector<std::string>& desktopServicesKept() {
    static const std::vector<std::string> names{
        "org.freedesktop.Notifications", "org.freedesktop.secrets", "org.freedesktop.portal.Desktop",
        "org.freedesktop.portal.Documents", "org.a11y.Bus",
    };
    return names;
}

Expected<std::unique_ptr<BusBridge>> BusBridge::start(const std::string& cloneBus, const std::string& desktopBus,
                                                      const std::vector<std::string>& names) {
    std::unique_ptr<BusBridge> bridge(new BusBridge);
    for (const auto& name : names) {
        auto link = std::make_unique<Link>();
        link->name = name;
        GError* error = nullptr;
        // Without the desktop's bus the name is still held, answered as a missing service:
        // the clone's bus would otherwise start the desktop's service in the clone's name.
        if (!desktopBus.empty()) link->desktop = connectTo(desktopBus, &error);
        g_clear_error(&error);
        if (link->desktop) {
            auto rule = "type='signal',sender='" + name + "'";
            if (GVariant* added = callBus(link->desktop, "AddMatch", g_variant_new("(s)", rule.c_str()), nullptr, &error))
                g_variant_unref(added);
            g_clear_error(&error);
            link->desktopFilter = g_dbus_connection_add_filter(link->desktop, fromDesktop, link.get(), nullptr);
        }
        link->clone = connectTo(cloneBus, &error);
        if (!link->clone) return failure("the clone's session bus: " + messageOf(error));
        link->cloneFilter = g_dbus_connection_add_filter(link->clone, fromClone, link.get(), nullptr);
        GVariant* owned = callBus(link->clone, "RequestName", g_variant_new("(su)", name.c_str(), doNotQueue),
                                  G_VARIANT_TYPE("(u)"), &error);
        if (!owned) return failure("the clone's session bus refused " + name + ": " + messageOf(error));
        guint32 result = 0;
        g_variant_get(owned, "(u)", &result);
        g_variant_unref(owned);
        if (result != primaryOwner) return failure("the clone's session bus gave " + name + " to another program");
        bridge->links_.push_back(std::move(link));
    }
    return bridge;
}

BusBridge::~BusBridge() = default;

}  // namespace velmar::tools
