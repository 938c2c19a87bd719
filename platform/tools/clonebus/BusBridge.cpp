#include "platform/tools/clonebus/BusBridge.h"

#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "platform/tools/clonebus/MessageRelay.h"

namespace velmar::tools {

namespace {

constexpr char busName[] = "org.freedesktop.DBus";
constexpr guint32 doNotQueue = 4;
constexpr guint32 primaryOwner = 1;

// A call to the bus itself; its reply, or none with `error` set.
GVariant* callBus(GDBusConnection* connection, const char* method, GVariant* parameters, const GVariantType* reply,
                  GError** error) {
    return g_dbus_connection_call_sync(connection, busName, "/org/freedesktop/DBus", busName, method, parameters, reply,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
}

// The names a bus has now and those it can start.
std::set<std::string> namesOn(GDBusConnection* connection) {
    std::set<std::string> names;
    for (const char* method : {"ListNames", "ListActivatableNames"})
        if (GVariant* listed = callBus(connection, method, nullptr, G_VARIANT_TYPE("(as)"), nullptr)) {
            GVariantIter* iterator = nullptr;
            g_variant_get(listed, "(as)", &iterator);
            for (const gchar* name; g_variant_iter_loop(iterator, "&s", &name);) names.insert(name);
            g_variant_iter_free(iterator);
            g_variant_unref(listed);
        }
    return names;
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

GDBusMessage* fromClone(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    auto* link = static_cast<Link*>(data);
    inMainContext(message, [link](GDBusMessage* call) { relayCall(call, link->clone, link->desktop, link->name); });
    return nullptr;
}

GDBusMessage* fromDesktop(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        g_strcmp0(g_dbus_message_get_sender(message), busName) == 0)
        return message;
    auto* link = static_cast<Link*>(data);
    inMainContext(message, [link](GDBusMessage* signal) { relaySignal(signal, link->clone); });
    return nullptr;
}

}  // namespace

const std::vector<std::string>& desktopServicesKept() {
    static const std::vector<std::string> names{
        "org.freedesktop.Notifications",   "org.freedesktop.secrets",      "org.kde.kwalletd5",
        "org.kde.kwalletd6",               "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Documents",
        "org.a11y.Bus",                    "org.fcitx.Fcitx5",             "org.freedesktop.portal.Fcitx",
        "org.freedesktop.portal.IBus",     "org.freedesktop.ScreenSaver",  "org.freedesktop.FileManager1",
    };
    return names;
}

namespace {

// The names either bus has now or can start, listed on both at once.
std::optional<std::set<std::string>> namesPresent(const std::string& cloneBus, const std::string& desktopBus,
                                                  std::string& cloneError) {
    if (desktopBus.empty()) return std::nullopt;
    auto onDesktop = std::async(std::launch::async, [&]() -> std::optional<std::set<std::string>> {
        GDBusConnection* desktop = connectToBus(desktopBus);
        if (!desktop) return std::nullopt;
        auto names = namesOn(desktop);
        g_dbus_connection_close_sync(desktop, nullptr, nullptr);
        g_object_unref(desktop);
        return names;
    });
    std::optional<std::set<std::string>> onClone;
    if (GDBusConnection* clone = connectToBus(cloneBus, &cloneError)) {
        onClone = namesOn(clone);
        g_dbus_connection_close_sync(clone, nullptr, nullptr);
        g_object_unref(clone);
    }
    auto present = onDesktop.get();
    if (!present) return std::nullopt;
    if (!onClone) return std::set<std::string>{};
    present->merge(*onClone);
    return present;
}

using Presence = std::shared_future<std::optional<std::set<std::string>>>;

// One name held on the clone's bus and passed on to the desktop's; none when neither bus has or
// can start it. The connections are made while the buses are still being asked what they have.
Expected<std::unique_ptr<Link>> linkName(const std::string& name, const std::string& cloneBus,
                                         const std::string& desktopBus, const Presence& presence) {
    auto link = std::make_unique<Link>();
    link->name = name;
    GError* error = nullptr;
    if (!desktopBus.empty()) link->desktop = connectToBus(desktopBus);
    if (link->desktop) {
        auto rule = "type='signal',sender='" + name + "'";
        if (GVariant* added = callBus(link->desktop, "AddMatch", g_variant_new("(s)", rule.c_str()), nullptr, &error))
            g_variant_unref(added);
        g_clear_error(&error);
        link->desktopFilter = g_dbus_connection_add_filter(link->desktop, fromDesktop, link.get(), nullptr);
    }
    std::string message;
    link->clone = connectToBus(cloneBus, &message);
    if (!link->clone) return failure("the clone's session bus: " + message);
    link->cloneFilter = g_dbus_connection_add_filter(link->clone, fromClone, link.get(), nullptr);
    if (const auto& present = presence.get(); present && !present->contains(name)) return std::unique_ptr<Link>();
    GVariant* owned = callBus(link->clone, "RequestName", g_variant_new("(su)", name.c_str(), doNotQueue),
                              G_VARIANT_TYPE("(u)"), &error);
    if (!owned) {
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        return failure("the clone's session bus refused " + name + ": " + text);
    }
    guint32 result = 0;
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
    if (result != primaryOwner) return failure("the clone's session bus gave " + name + " to another program");
    return link;
}

}  // namespace

Expected<std::unique_ptr<BusBridge>> BusBridge::start(const std::string& cloneBus, const std::string& desktopBus,
                                                      const std::vector<std::string>& names) {
    std::unique_ptr<BusBridge> bridge(new BusBridge);
    // What either bus has or can start decides which names are held. Each name's connections and
    // calls are round trips of their own: made side by side, and beside the buses' listing, they
    // cost the clone's start about one name's time, not a dozen.
    std::string cloneError;
    const Presence presence =
        std::async(std::launch::async, namesPresent, std::cref(cloneBus), std::cref(desktopBus), std::ref(cloneError))
            .share();
    std::vector<std::unique_ptr<Link>> links(names.size());
    std::vector<std::optional<Error>> refusals(names.size());
    {
        std::vector<std::jthread> making;
        for (std::size_t i = 0; i < names.size(); ++i)
            making.emplace_back([&, i] {
                auto link = linkName(names[i], cloneBus, desktopBus, presence);
                if (link)
                    links[i] = std::move(*link);
                else
                    refusals[i] = link.error();
            });
    }
    if (const auto& present = presence.get(); present && present->empty() && !cloneError.empty())
        return failure("the clone's session bus: " + cloneError);
    std::optional<Error> refused;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (refusals[i] && !refused) refused = refusals[i];
        if (links[i]) bridge->links_.push_back(std::move(links[i]));
    }
    if (refused) return unexpected(*refused);
    return bridge;
}

BusBridge::~BusBridge() = default;

}  // namespace velmar::tools
