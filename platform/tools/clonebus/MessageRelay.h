#pragma once

#include <functional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMessage GDBusMessage;

namespace velmar::tools {

// Passing messages between the clone's bus and the desktop's, for the names and objects the
// clone still reaches of the desktop. Each works in the default main context.

// Passes a method call that arrived on `from` to `destination` over `to`, and its reply (or an
// error, or a missing service's error without `to`) back to the caller on `from`. No time limit
// of ours: the caller has its own.
void relayCall(GDBusMessage* call, GDBusConnection* from, GDBusConnection* to, const std::string& destination);

// Sends a copy of a signal on `to`, as that connection's own, to no one in particular.
void relaySignal(GDBusMessage* signal, GDBusConnection* to);

// Runs `work` with the message in the default main context: a connection's filter runs on its
// worker thread. Takes the message over (the reference a filter is given).
void inMainContext(GDBusMessage* message, std::function<void(GDBusMessage*)> work);

// A connection to the bus at `address` as a client of the bus; none when it cannot be made.
GDBusConnection* connectToBus(const std::string& address, std::string* error = nullptr);

// Closes a connection and lets it go; nothing where there is none.
void closeConnection(GDBusConnection*& connection);

}  // namespace velmar::tools
