/*
 * Connects to the X server, finds the top-level windows, works out which process is behind each
 * and brings chosen ones forward. windowsOf takes its candidates from topLevelWindows, reads the
 * process each one states, hands the silent ones to clientProcesses and tries commandProcess on
 * what is still unknown; its pairs are what bringForward expects. Requests for many windows are
 * sent together before the first reply is read, to save round trips. A failed request shows only
 * as a null reply, which the helpers turn into an empty or absent result.
 */
#include "platform/x11/X11Display.h"

#include <unistd.h>
#include <xcb/res.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/process/ProcessInfo.h"
#include "platform/values/NulSeparated.h"

namespace velmar::x11 {
namespace {

// XCB allocates replies with malloc and leaves them to the caller, so they are released with free,
// not delete.
template <class Reply>
using ReplyOwner = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyOwner<Reply> owned(Reply* reply) {
    // A null reply may be wrapped too: unique_ptr does not call its deleter for null.
    return ReplyOwner<Reply>(reply, &std::free);
}

std::string hostName() {
    // One byte longer than the longest name and zero-filled. The call below is given one byte less
    // than the whole, so the last stays NUL even if the name was cut without a terminator.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The values of a property reply of 32-bit values; empty for another format.
std::vector<std::uint32_t> cardinalsOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) return {};
    auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // The length is in bytes, so 12 bytes make 3 values. They are copied out, so the result
    // outlives the reply.
    return {values, values + xcb_get_property_value_length(reply) / 4};
}

}  // namespace

// The connection closes when the last copy of the display goes, since copies share it.
X11Display::X11Display(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection, &xcb_disconnect), root_(root) {}

std::optional<X11Display> X11Display::open() {
    const char* name = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none.
    if (!name || !*name) return std::nullopt;
    int screenNumber = 0;
    // With a null name XCB reads DISPLAY itself and reports the screen it asks for: ":0.1" gives
    // 1.
    auto* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even on failure, so the error has to be asked for
    // and the object still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Screens can only be walked one by one. The walk stops when none remain, so a screen number
    // past the last ends in the refusal below.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem || !screens.data) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    return X11Display(connection, screens.data->root);
}

xcb_atom_t X11Display::atom(const char* name) const {
    // The 1 asks only for an atom that already exists. A name no client has used yet gives
    // XCB_ATOM_NONE, which the property readers take as "not set" without asking the server.
    auto reply = owned(
        xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 1, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> X11Display::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
    if (property == XCB_ATOM_NONE) return {};
    // The length limit counts 32-bit units, so at most 65536 values are read and the rest is left
    // out. A property of another type comes back without a value, which makes the result empty.
    auto reply = owned(xcb_get_property_reply(
        connection(), xcb_get_property(connection(), 0, window, property, type, 0, 1 << 16), nullptr));
    return cardinalsOf(reply.get());
}

std::string X11Display::text(xcb_window_t window, xcb_atom_t property) const {
    if (property == XCB_ATOM_NONE) return {};
    // The limit is in units of four bytes here too: 1 << 14 of them is 64 KiB of text.
    auto reply = owned(xcb_get_property_reply(
        connection(), xcb_get_property(connection(), 0, window, property, XCB_ATOM_STRING, 0, 1 << 14), nullptr));
    if (!reply || reply->format != 8) return {};
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

bool X11Display::hasWindowManager() const {
    const auto check = atom("_NET_SUPPORTING_WM_CHECK");
    const auto named = cardinals(root_, check, XCB_ATOM_WINDOW);
    if (named.empty()) return false;
    // A window manager that ended leaves the root's property behind; its own window, gone with
    // it, no longer names itself.
    const auto own = cardinals(named.front(), check, XCB_ATOM_WINDOW);
    return !own.empty() && own.front() == named.front();
}

std::vector<xcb_window_t> X11Display::mappedChildrenOf(xcb_window_t window) const {
    std::vector<xcb_window_t> mapped;
    auto tree = owned(xcb_query_tree_reply(connection(), xcb_query_tree(connection(), window), nullptr));
    if (!tree) return mapped;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> asked;
    // All requests go out before the first reply is awaited, so the number of children does not
    // multiply the round trips. The cookies keep the order of the children.
    for (int i = 0; i < count; ++i) asked.push_back(xcb_get_window_attributes(connection(), children[i]));
    for (int i = 0; i < count; ++i) {
        auto attributes = owned(xcb_get_window_attributes_reply(connection(), asked[i], nullptr));
        // A child destroyed since the tree was read gives no reply and is skipped. Viewable means
        // that its ancestors are mapped as well, not just the window itself.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) mapped.push_back(children[i]);
    }
    return mapped;
}

std::vector<xcb_window_t> X11Display::topLevelWindows() const {
    if (xcb_connection_has_error(connection())) return {};
    if (hasWindowManager()) return cardinals(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    std::vector<xcb_window_t> windows;
    for (auto top : mappedChildrenOf(root_)) {
        windows.push_back(top);
        // Both the outer window and its children are listed, as it is not known here which is a
        // frame and which the program's own. windowsOf sorts them out by process.
        for (auto inner : mappedChildrenOf(top)) windows.push_back(inner);
    }
    return windows;
}

std::vector<std::optional<pid_t>> X11Display::clientProcesses(const std::vector<xcb_window_t>& windows) const {
    std::vector<std::optional<pid_t>> processes(windows.size());
    // The extension data belongs to the connection's cache and must not be freed.
    const auto* extension = xcb_get_extension_data(connection(), &xcb_res_id);
    // The result keeps one entry per window even without the extension, because windowsOf indexes
    // it by position.
    if (!extension || !extension->present) return processes;
    // Asked all at once and answered in order: one round trip for them all.
    std::vector<xcb_res_query_client_ids_cookie_t> asked;
    for (auto window : windows) {
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        asked.push_back(xcb_res_query_client_ids(connection(), 1, &spec));
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        auto reply = owned(xcb_res_query_client_ids_reply(connection(), asked[i], nullptr));
        // A window that has gone leaves its entry empty, and the others keep their places.
        if (!reply) continue;
        for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0; xcb_res_client_id_value_next(&ids))
            if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && ids.data->length == 4) {
                const auto pid = *xcb_res_client_id_value_value(ids.data);
                // The server sends an unsigned number. Zero and anything above INT_MAX are dropped
                // before the cast, which could otherwise yield a negative pid.
                if (pid > 0 && pid <= std::uint32_t(INT_MAX)) processes[i] = pid_t(pid);
            }
    }
    return processes;
}

std::optional<pid_t> X11Display::commandProcess(xcb_window_t window,
                                                std::optional<std::vector<process::ProcessEntry>>& listed) const {
    // Only a client of this machine, and only a command no other process of it runs alike.
    const auto machine = text(window, atom("WM_CLIENT_MACHINE"));
    // An empty name must not match: hostName is also empty when it fails, and two unknown machines
    // would then count as the same one.
    if (machine.empty() || machine != hostName()) return std::nullopt;
    // A list property of NUL-ended texts, as a command line is kept.
    const auto command = nulSeparated(text(window, atom("WM_COMMAND")));
    if (command.empty()) return std::nullopt;
    // The process list is read at most once for all windows of a call. A failed read is stored as
    // an empty list, so it is not tried again for the next window.
    if (!listed) {
        auto all = process::listProcesses();
        listed = all ? std::move(*all) : std::vector<process::ProcessEntry>{};
    }
    std::optional<pid_t> found;
    for (const auto& entry : *listed)
        if (entry.arguments == command) {
            // A second process with the same arguments makes the owner ambiguous, so no process is
            // named rather than the first one found.
            if (found) return std::nullopt;
            found = entry.pid;
        }
    return found;
}

std::vector<ProcessWindow> X11Display::windowsOf(const std::function<bool(pid_t)>& belongs) const {
    const auto candidates = topLevelWindows();
    const auto windowPid = atom("_NET_WM_PID");
    std::vector<xcb_get_property_cookie_t> asked;
    // Only the first value of the property is needed, hence the length of 1.
    for (auto window : candidates)
        asked.push_back(xcb_get_property(connection(), 0, window, windowPid, XCB_ATOM_CARDINAL, 0, 1));
    std::vector<std::optional<pid_t>> said(candidates.size());
    std::vector<xcb_window_t> unsaid;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // The owning temporary lives until the end of this statement, and the values have been
        // copied by then.
        auto values = cardinalsOf(owned(xcb_get_property_reply(connection(), asked[i], nullptr)).get());
        // A stated pid of zero or beyond INT_MAX is treated as unstated, so the other means still
        // get their turn.
        if (values.empty() || values.front() == 0 || values.front() > std::uint32_t(INT_MAX))
            unsaid.push_back(candidates[i]);
        else
            said[i] = pid_t(values.front());
    }
    // A window that does not say its process (a Tk program's) is told by its client's: the
    // server knows a local client's, else its machine and command say it.
    const auto clients = clientProcesses(unsaid);
    std::optional<std::vector<process::ProcessEntry>> listed;  // read once a command asks for it
    std::vector<ProcessWindow> windows;
    // `next` counts the unsaid windows, which were gathered in candidate order. With A, B and C
    // where only B states its process, clients holds A and C: A takes entry 0 and C entry 1.
    for (std::size_t i = 0, next = 0; i < candidates.size(); ++i) {
        auto pid = said[i];
        if (!pid) {
            // This must advance for each unsaid window, even one whose client is unknown, or later
            // windows would get another window's process.
            pid = clients[next++];
            if (!pid) pid = commandProcess(candidates[i], listed);
        }
        if (pid && belongs(*pid)) windows.push_back({candidates[i], *pid});
    }
    return windows;
}

std::vector<ProcessWindow> X11Display::windowsOf(const std::vector<pid_t>& processes) const {
    // Capturing by reference is enough, as the other overload uses the function only while it
    // runs.
    return windowsOf([&](pid_t pid) { return std::ranges::find(processes, pid) != processes.end(); });
}

void X11Display::bringForward(const std::vector<ProcessWindow>& windows) const {
    if (hasWindowManager()) {
        const auto activeWindow = atom("_NET_ACTIVE_WINDOW");
        // Asked for by a pager, on the user's behalf, now: a window manager that keeps an
        // application's own requests from taking the focus grants it all the same.
        for (const auto& [window, pid] : windows) send(root_, window, activeWindow, {2, XCB_CURRENT_TIME});
    } else {
        // Nobody else would map or restack the windows, so the server is asked directly. They are
        // raised in turn, which leaves the last one given on top.
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        for (const auto& [window, pid] : windows) {
            xcb_map_window(connection(), window);
            xcb_configure_window(connection(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
    }
    sync();
}

void X11Display::send(xcb_window_t to, xcb_window_t window, xcb_atom_t type, std::vector<std::uint32_t> values) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    // A client message has room for five 32-bit values. Further ones are dropped, and missing ones
    // stay zero from the initialisation above.
    std::copy_n(values.begin(), std::min<std::size_t>(values.size(), 5), message.data.data32);
    // The window manager listens on the root with these masks, which is how it gets the message.
    // With no mask the server delivers an event to the client that created the target window.
    const std::uint32_t mask =
        to == root_ ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : XCB_EVENT_MASK_NO_EVENT;
    xcb_send_event(connection(), 0, to, mask, reinterpret_cast<const char*>(&message));
}

void X11Display::sync() const {
    // A request with a reply comes back only once every request before it was handled.
    owned(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr));
}

}  // namespace velmar::x11
