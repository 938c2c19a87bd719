/*
 * Acts as the StatusNotifier watcher on the clone's bus and mirrors each item registered there on
 * the desktop's bus, over a connection of the item's own. A registration enters at onWatcherCall
 * and goes to State::add, which finds the program behind it, registers with the desktop's watcher
 * and only then stores the Item. From then on the desktop's calls pass through fromDesktop to the
 * program, and the program's signals through fromClone and passSignal to the desktop. Both filters
 * hand messages to the main context with weak pointers, so one that comes after its item or the
 * State has gone is dropped.
 */
#include "platform/tools/clonebus/StatusNotifierBridge.h"

#include <gio/gio.h>

#include <map>
#include <optional>

#include "platform/tools/clonebus/MessageRelay.h"

namespace velmar::tools {

namespace {

constexpr char busName[] = "org.freedesktop.DBus";
constexpr char busPath[] = "/org/freedesktop/DBus";
constexpr char watcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char watcherPath[] = "/StatusNotifierWatcher";
// With this flag a name that another connection holds is refused at once, instead of queueing this
// connection to become the watcher at some later time.
constexpr guint32 doNotQueue = 4;
constexpr guint32 primaryOwner = 1;

// GDBus checks calls and property reads against this description before the handlers see them, so
// the argument types unpacked there can be relied on. A member added here also needs its branch in
// onWatcherCall or onWatcherProperty.
constexpr char watcherInterface[] = R"(<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
<signal name="StatusNotifierHostUnregistered"/>
</interface></node>)";

GVariant* callSync(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                   const char* method, GVariant* parameters, const GVariantType* reply) {
    // Blocks for up to 5000 milliseconds. The error is not asked for, so a refusal, a timeout and
    // a reply of another type than `reply` are all just null to the caller; a null `reply` accepts
    // any type. A result that is not null is the caller's to unref.
    return g_dbus_connection_call_sync(connection, destination, path, interface, method, parameters, reply,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// One item of the clone's: the program that registered it on the clone's bus, and the item's
// own connection to the desktop's bus, which the desktop's tray sees as the item.
struct Item {
    std::string registeredAs;  // as the program registered it
    std::string owner;         // the program's unique name on the clone's bus
    GDBusConnection* clone = nullptr;  // held
    // One connection per item keeps programs apart: two of them may both offer the same object
    // path, and only the connection a call arrives on tells whose item is meant.
    GDBusConnection* desktop = nullptr;
    guint desktopFilter = 0;
    guint ownerWatch = 0;

    // Also undoes an item that add gave up halfway, so each step is checked before it is reversed.
    // The watch and the filter go while their connections are still there, the connections last.
    ~Item() {
        if (ownerWatch) g_dbus_connection_signal_unsubscribe(clone, ownerWatch);
        if (desktopFilter) g_dbus_connection_remove_filter(desktop, desktopFilter);
        closeConnection(desktop);
        if (clone) g_object_unref(clone);
    }
};

// The desktop's calls on any of the item's objects (the item, its menu) go to the program.
GDBusMessage* fromDesktop(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // Filters run on GDBus's own thread. Replies and signals must be let through: add waits on
    // this same connection for the desktop watcher's reply.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    std::weak_ptr<Item> weak = *static_cast<std::weak_ptr<Item>*>(data);
    inMainContext(message, [weak](GDBusMessage* received) {
        if (auto item = weak.lock()) relayCall(received, item->desktop, item->clone, item->owner);
    });
    // Null tells GDBus that the message has been dealt with. Otherwise it would look for an object
    // at that path on this connection, find none and answer with an error itself.
    return nullptr;
}

}  // namespace

// Has to be owned by a shared_ptr, as start makes it, because add takes weak_from_this for the
// callback that watches a program's name.
struct StatusNotifierBridge::State : std::enable_shared_from_this<State> {
    std::string desktopBus;
    GDBusConnection* clone = nullptr;
    guint registration = 0;
    guint cloneFilter = 0;
    bool hostRegistered = false;
    // One item per program: a second registration by the same owner replaces the first.
    std::map<std::string, std::shared_ptr<Item>> items;  // by owner

    ~State() {
        // The items go first, while the clone's connection is still open, since each of them ends
        // a subscription on it.
        items.clear();
        if (clone) {
            if (registration) g_dbus_connection_unregister_object(clone, registration);
            if (cloneFilter) g_dbus_connection_remove_filter(clone, cloneFilter);
        }
        closeConnection(clone);
    }

    void emit(const char* signal, GVariant* parameters) {
        // A null destination broadcasts the signal to whoever on the clone's bus subscribed to it.
        g_dbus_connection_emit_signal(clone, nullptr, watcherPath, watcherName, signal, parameters, nullptr);
    }

    void forget(const std::string& owner) {
        auto found = items.find(owner);
        if (found == items.end()) return;
        // Copied before the erase, which may free the Item; listeners are told the same text that
        // they got when the item was registered.
        const auto registeredAs = found->second->registeredAs;
        items.erase(found);
        emit("StatusNotifierItemUnregistered", g_variant_new("(s)", registeredAs.c_str()));
    }

    // The program's unique name behind what it registered: a well-known name's owner, else the
    // caller itself (an object path of its own, or its unique name).
    std::optional<std::string> ownerOf(const std::string& service, const std::string& sender) {
        // With the sender ":1.7", the services "", "/StatusNotifierItem" and ":1.7" all give
        // ":1.7" without asking the bus.
        if (service.empty() || service.front() == '/' || service == sender) return sender;
        // Another connection's unique name is already an owner, so there is nothing to look up.
        if (service.front() == ':') return service;
        GVariant* named = callSync(clone, busName, busPath, busName, "GetNameOwner", g_variant_new("(s)", service.c_str()),
                                   G_VARIANT_TYPE("(s)"));
        if (!named) return std::nullopt;
        const gchar* unique = nullptr;
        g_variant_get(named, "(&s)", &unique);
        // "&s" lends a pointer into the reply, so the text is copied before the reply is released.
        std::string owner = unique;
        g_variant_unref(named);
        return owner;
    }

    bool add(const std::string& service, const std::string& sender) {
        auto owner = ownerOf(service, sender);
        if (!owner) return false;
        // Done before the new item is made, so a program that registers again is first announced
        // as gone. If the new registration then fails, the program is left with no item.
        forget(*owner);
        auto item = std::make_shared<Item>();
        item->registeredAs = service.empty() ? sender : service;
        item->owner = *owner;
        item->clone = G_DBUS_CONNECTION(g_object_ref(clone));
        item->desktop = connectToBus(desktopBus);
        // From here on a failed step just returns: the item is not in the map yet, and dropping
        // the last pointer to it undoes what was set up.
        if (!item->desktop) return false;
        // The filter gets a weak pointer on the heap, which GDBus frees through the last argument.
        // A strong one would keep the item alive through its own connection.
        item->desktopFilter = g_dbus_connection_add_filter(
            item->desktop, fromDesktop, new std::weak_ptr<Item>(item),
            [](gpointer data) { delete static_cast<std::weak_ptr<Item>*>(data); });
        // The program's signals (the item's and its menu's) reach the clone's filter.
        const auto rule = "type='signal',sender='" + *owner + "'";
        // Asked of the bus directly, as no callback is wanted: for ":1.7" the rule reads
        // type='signal',sender=':1.7', and what it brings in is picked up by fromClone. A failure
        // here does not stop the registration.
        if (GVariant* added = callSync(clone, busName, busPath, busName, "AddMatch", g_variant_new("(s)", rule.c_str()),
                                       nullptr))
            g_variant_unref(added);
        std::weak_ptr<State> weakState = weak_from_this();
        // The owner's name as first argument narrows the watch to this one program.
        item->ownerWatch = g_dbus_connection_signal_subscribe(
            clone, busName, busName, "NameOwnerChanged", busPath, owner->c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                const gchar *name = nullptr, *before = nullptr, *after = nullptr;
                g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
                // An empty new owner means that the name has left the bus. Unique names are not
                // handed to another connection, so the item can go for good.
                if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock(); state && after && !*after)
                    state->forget(name);
            },
            new std::weak_ptr<State>(weakState), [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
        // The desktop's watcher sees the item's own connection: its name, or the program's path on it.
        const std::string asDesktop =
            item->registeredAs.front() == '/' ? item->registeredAs : g_dbus_connection_get_unique_name(item->desktop);
        // A program that registered "/StatusNotifierItem" is passed on under that path, while one
        // that registered a well-known name is passed on as this connection's unique name, say
        // ":1.93", because the name itself is owned on the clone's bus only.
        GVariant* registered = callSync(item->desktop, watcherName, watcherPath, watcherName, "RegisterStatusNotifierItem",
                                        g_variant_new("(s)", asDesktop.c_str()), nullptr);
        if (!registered) return false;
        g_variant_unref(registered);
        // Stored only once the desktop has accepted it, so the property and the signals name only
        // items that the desktop's watcher took.
        items[*owner] = item;
        emit("StatusNotifierItemRegistered", g_variant_new("(s)", item->registeredAs.c_str()));
        return true;
    }

    // A signal of a program with an item, in the main context.
    void passSignal(GDBusMessage* signal) {
        const gchar* sender = g_dbus_message_get_sender(signal);
        // A signal without a sender is looked up as the empty string, which is no item's owner.
        if (auto found = items.find(sender ? sender : ""); found != items.end())
            relaySignal(signal, found->second->desktop);
    }
};

namespace {

using State = StatusNotifierBridge::State;

GDBusMessage* fromClone(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // The bus's own signals, such as NameOwnerChanged, are left to the subscriptions and not
    // relayed as a program's.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        g_strcmp0(g_dbus_message_get_sender(message), busName) == 0)
        return message;
    std::weak_ptr<State> weak = *static_cast<std::weak_ptr<State>*>(data);
    // The message is used twice, by the task in the main context and by GDBus once it is returned,
    // so the task gets a reference of its own.
    g_object_ref(message);
    inMainContext(message, [weak](GDBusMessage* signal) {
        if (auto state = weak.lock()) state->passSignal(signal);
    });
    // The signal is the connection's to deliver as well (to the bridge's own subscriptions).
    return message;
}

void onWatcherCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // A plain pointer is enough here, because ~State unregisters the object before the State is
    // gone.
    auto* state = static_cast<State*>(data);
    const std::string name = method;
    if (name == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // The program's call stays open while the desktop is asked, so its reply tells whether the
        // desktop took the item.
        if (!state->add(service, sender)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "the desktop's tray did not take the item");
            return;
        }
    }
    // RegisterStatusNotifierHost also ends here: it is answered with success and changes nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onWatcherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                            gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(state->hostRegistered);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    // The one declared property left is RegisteredStatusNotifierItems; with no items it is an
    // empty array.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& [owner, item] : state->items) g_variant_builder_add(&items, "s", item->registeredAs.c_str());
    return g_variant_builder_end(&items);
}

// Whether the desktop's watcher has a tray to show items in.
std::optional<bool> desktopWatcher(const std::string& desktopBus) {
    GDBusConnection* desktop = connectToBus(desktopBus);
    if (!desktop) return std::nullopt;
    std::optional<bool> host;
    GVariant* value = callSync(desktop, watcherName, watcherPath, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", watcherName, "IsStatusNotifierHostRegistered"),
                               G_VARIANT_TYPE("(v)"));
    if (value) {
        GVariant* inner = nullptr;
        g_variant_get(value, "(v)", &inner);
        // No value means that no watcher answered, false that one answered without a tray. A reply
        // that is not a boolean counts as false.
        host = g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
        g_variant_unref(inner);
        g_variant_unref(value);
    }
    closeConnection(desktop);
    return host;
}

}  // namespace

std::unique_ptr<StatusNotifierBridge> StatusNotifierBridge::start(const std::shared_future<std::string>& cloneBus,
                                                                  const std::string& desktopBus) {
    if (desktopBus.empty()) return nullptr;
    // Asked before cloneBus.get(), which blocks until the clone's bus listens, so the two waits
    // overlap.
    const auto host = desktopWatcher(desktopBus);
    if (!host) return nullptr;
    auto state = std::make_shared<State>();
    state->desktopBus = desktopBus;
    state->hostRegistered = *host;
    state->clone = connectToBus(cloneBus.get());
    if (!state->clone) return nullptr;
    // Parsed once and kept for the life of the process, since the registered object goes on using
    // it.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcherInterface, nullptr);
    static const GDBusInterfaceVTable table{onWatcherCall, onWatcherProperty, nullptr, {}};
    state->registration =
        g_dbus_connection_register_object(state->clone, watcherPath, node->interfaces[0], &table, state.get(), nullptr, nullptr);
    state->cloneFilter = g_dbus_connection_add_filter(state->clone, fromClone, new std::weak_ptr<State>(state),
                                                      [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    // Requested last: a program may call as soon as the name has an owner, and by then the object
    // and the filter are in place.
    GVariant* owned = callSync(state->clone, busName, busPath, busName, "RequestName",
                               g_variant_new("(su)", watcherName, doNotQueue), G_VARIANT_TYPE("(u)"));
    guint32 result = 0;
    if (owned) {
        g_variant_get(owned, "(u)", &result);
        g_variant_unref(owned);
    }
    // A failed request leaves 0 and a name already taken gives 3, so only 1 goes on. Returning
    // drops the State, which takes back the object, the filter and the connection.
    if (result != primaryOwner || !state->registration) return nullptr;
    std::unique_ptr<StatusNotifierBridge> bridge(new StatusNotifierBridge);
    bridge->state_ = std::move(state);
    return bridge;
}

// Lets go of the State, which closes every item's connection; tasks still queued in the main
// context then find their weak pointers empty.
StatusNotifierBridge::~StatusNotifierBridge() = default;

}  // namespace velmar::tools
