#include "platform/tools/clonebus/BusBridge.h"

#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "platform/tools/clonebus/MessageRelay.h"
#include "platform/values/Try.h"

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

// The names a bus has now and those it can start, asked side by side.
std::set<std::string> namesOn(GDBusConnection* connection) {
    auto list = [connection](const char* method) {
        std::set<std::string> names;
        if (GVariant* listed = callBus(connection, method, nullptr, G_VARIANT_TYPE("(as)"), nullptr)) {
            GVariantIter* iterator = nullptr;
            g_variant_get(listed, "(as)", &iterator);
            for (const gchar* name; g_variant_iter_loop(iterator, "&s", &name);) names.insert(name);
            g_variant_iter_free(iterator);
            g_variant_unref(listed);
        }
        return names;
    };
    auto activatable = std::async(std::launch::async, list, "ListActivatableNames");
    auto names = list("ListNames");
    names.merge(activatable.get());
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
            closeConnection(connection);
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

// What a bus has now and can start; none when it cannot be reached.
std::optional<std::set<std::string>> namesOnBus(const std::string& address, std::string* error = nullptr) {
    GDBusConnection* connection = connectToBus(address, error);
    if (!connection) return std::nullopt;
    auto names = namesOn(connection);
    closeConnection(connection);
    return names;
}

using Names = std::shared_future<std::optional<std::set<std::string>>>;

// The desktop's side of a link: its connection, which takes the service's signals.
void linkToDesktop(Link& link, const std::string& desktopBus) {
    if (desktopBus.empty() || !(link.desktop = connectToBus(desktopBus))) return;
    GError* error = nullptr;
    auto rule = "type='signal',sender='" + link.name + "'";
    if (GVariant* added = callBus(link.desktop, "AddMatch", g_variant_new("(s)", rule.c_str()), nullptr, &error))
        g_variant_unref(added);
    g_clear_error(&error);
    link.desktopFilter = g_dbus_connection_add_filter(link.desktop, fromDesktop, &link, nullptr);
}

// The clone's side: the name, held on the clone's bus.
Status holdOnClone(Link& link, const std::string& cloneBus) {
    std::string message;
    link.clone = connectToBus(cloneBus, &message);
    if (!link.clone) return failure("the clone's session bus: " + message);
    link.cloneFilter = g_dbus_connection_add_filter(link.clone, fromClone, &link, nullptr);
    GError* error = nullptr;
    GVariant* owned = callBus(link.clone, "RequestName", g_variant_new("(su)", link.name.c_str(), doNotQueue),
                              G_VARIANT_TYPE("(u)"), &error);
    if (!owned) {
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        return failure("the clone's session bus refused " + link.name + ": " + text);
    }
    guint32 result = 0;
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
    if (result != primaryOwner) return failure("the clone's session bus gave " + link.name + " to another program");
    return {};
}

// One name held on the clone's bus; none when neither bus has or can start it (every name is
// held where the desktop's bus cannot be asked).
Expected<std::unique_ptr<Link>> holdName(const std::string& name, const std::shared_future<std::string>& cloneBus,
                                         const Names& onDesktop, const Names& onClone) {
    const auto& desktopNames = onDesktop.get();
    if (desktopNames && !desktopNames->contains(name)) {
        const auto& cloneNames = onClone.get();
        if (!cloneNames || !cloneNames->contains(name)) return std::unique_ptr<Link>();
    }
    auto link = std::make_unique<Link>();
    link->name = name;
    VELMAR_TRY(holdOnClone(*link, cloneBus.get()));
    return link;
}

}  // namespace

Expected<std::unique_ptr<BusBridge>> BusBridge::start(const std::shared_future<std::string>& cloneBus,
                                                      const std::string& desktopBus,
                                                      const std::vector<std::string>& names) {
    std::unique_ptr<BusBridge> bridge(new BusBridge);
    // What either bus has or can start decides which names are held, and only those are linked:
    // each link is a connection to either bus, which costs the clone's start. The desktop's bus is
    // asked while the clone's is still starting, and the names are held side by side.
    std::string cloneError;
    const Names onDesktop = std::async(std::launch::async, [&]() -> std::optional<std::set<std::string>> {
                                if (desktopBus.empty()) return std::nullopt;
                                return namesOnBus(desktopBus);
                            }).share();
    const Names onClone =
        std::async(std::launch::async, [&] { return namesOnBus(cloneBus.get(), &cloneError); }).share();
    std::vector<std::unique_ptr<Link>> links(names.size());
    std::vector<std::optional<Error>> refusals(names.size());
    {
        std::vector<std::jthread> holding;
        for (std::size_t i = 0; i < names.size(); ++i)
            holding.emplace_back([&, i] {
                auto link = holdName(names[i], cloneBus, onDesktop, onClone);
                if (link)
                    links[i] = std::move(*link);
                else
                    refusals[i] = link.error();
            });
    }
    if (onDesktop.get() && !onClone.get()) return failure("the clone's session bus: " + cloneError);
    std::optional<Error> refused;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (refusals[i] && !refused) refused = refusals[i];
        if (links[i]) bridge->links_.push_back(std::move(links[i]));
    }
    if (refused) return unexpected(*refused);
    // Each name's desktop side is what its calls are passed on through: the calls wait in the
    // main context for it, and the names are held meanwhile.
    for (auto& link : bridge->links_)
        bridge->linking_.emplace_back([link = link.get(), desktopBus] { linkToDesktop(*link, desktopBus); });
    return bridge;
}

void BusBridge::awaitDesktopSides() {
    for (auto& thread : linking_)
        if (thread.joinable()) thread.join();
}

BusBridge::~BusBridge() { awaitDesktopSides(); }

}  // namespace velmar::tools
