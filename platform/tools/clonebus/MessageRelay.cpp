/*
 * Forwards D-Bus calls and signals from one bus connection to another, using GDBus. Each message
 * is copied and readdressed before it goes on, since serials and sender names hold for one bus
 * only. relayCall sends the copy and leaves a PendingCall for answer(), which turns the reply back
 * into one to the original call. inMainContext moves a message from a filter's worker thread to
 * the default main context, where the relaying runs.
 */
#include "platform/tools/clonebus/MessageRelay.h"

#include <gio/gio.h>

#include <climits>

namespace velmar::tools {

namespace {

// Uses up the caller's reference to the message.
void send(GDBusConnection* connection, GDBusMessage* message) {
    g_dbus_connection_send_message(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(message);
}

struct PendingCall {
    GDBusConnection* from;  // held
    GDBusMessage* call;     // as its caller sent it
};

void answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingCall*>(data);
    GError* error = nullptr;
    // An error the called service returns is a reply too and is passed on; none comes back only
    // when the sending or waiting itself failed.
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
    GDBusMessage* answered = reply ? g_dbus_message_copy(reply, &error) : nullptr;
    if (answered) {
        // If the caller's serial was 7 and the forwarded copy got 42, the reply names 42; the
        // caller matches its reply by 7.
        g_dbus_message_set_reply_serial(answered, g_dbus_message_get_serial(pending->call));
        g_dbus_message_set_destination(answered, g_dbus_message_get_sender(pending->call));
        g_dbus_message_set_sender(answered, nullptr);
    } else {
        answered = g_dbus_message_new_method_error_literal(pending->call, "org.freedesktop.DBus.Error.NoReply",
                                                           error ? error->message : "no reply");
    }
    g_clear_error(&error);
    if (reply) g_object_unref(reply);
    send(pending->from, answered);
    g_object_unref(pending->call);
    g_object_unref(pending->from);
    delete pending;
}

}  // namespace

void relayCall(GDBusMessage* call, GDBusConnection* from, GDBusConnection* to, const std::string& destination) {
    GError* error = nullptr;
    GDBusMessage* forwarded = to ? g_dbus_message_copy(call, &error) : nullptr;
    if (!forwarded) {
        send(from, g_dbus_message_new_method_error_literal(call, "org.freedesktop.DBus.Error.ServiceUnknown",
                                                           error ? error->message : "no desktop bus"));
        g_clear_error(&error);
        return;
    }
    g_dbus_message_set_destination(forwarded, destination.c_str());
    g_dbus_message_set_sender(forwarded, nullptr);
    if (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) {
        g_dbus_connection_send_message(to, forwarded, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    } else {
        // INT_MAX means no timeout to GDBus. The references to the connection and the call keep
        // both alive until answer() drops them.
        g_dbus_connection_send_message_with_reply(
            to, forwarded, G_DBUS_SEND_MESSAGE_FLAGS_NONE, INT_MAX, nullptr, nullptr, answer,
            new PendingCall{G_DBUS_CONNECTION(g_object_ref(from)), G_DBUS_MESSAGE(g_object_ref(call))});
    }
    g_object_unref(forwarded);
}

void relaySignal(GDBusMessage* signal, GDBusConnection* to) {
    GError* error = nullptr;
    GDBusMessage* forwarded = g_dbus_message_copy(signal, &error);
    g_clear_error(&error);
    if (!forwarded) return;
    g_dbus_message_set_destination(forwarded, nullptr);
    g_dbus_message_set_sender(forwarded, nullptr);
    send(to, forwarded);
}

void inMainContext(GDBusMessage* message, std::function<void(GDBusMessage*)> work) {
    struct Passed {
        GDBusMessage* message;
        std::function<void(GDBusMessage*)> work;
    };
    // Runs the work at once if this thread can take the context, otherwise later from the loop.
    // Releasing in the destroy callback also covers a source dropped without running.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* passed = static_cast<Passed*>(data);
            passed->work(passed->message);
            return G_SOURCE_REMOVE;
        },
        new Passed{message, std::move(work)},
        [](gpointer data) {
            auto* passed = static_cast<Passed*>(data);
            g_object_unref(passed->message);
            delete passed;
        });
}

void closeConnection(GDBusConnection*& connection) {
    if (!connection) return;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    // Cleared through the reference, so closing twice does nothing.
    connection = nullptr;
}

GDBusConnection* connectToBus(const std::string& address, std::string* message) {
    GError* error = nullptr;
    // The message bus flag makes GDBus say Hello and get a unique name. The connection is the
    // caller's to release, through closeConnection.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection && message) *message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return connection;
}

}  // namespace velmar::tools
