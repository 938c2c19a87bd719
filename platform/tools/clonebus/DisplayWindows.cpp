/*
 * Finds the top-level windows of chosen processes on the X display and raises them, over one xcb
 * connection that the object owns from connect() to its destructor. connect() looks up the root
 * window and the atoms once, and the queries after it depend on them. windowsOf does the search
 * for both public queries: it gathers candidate windows, reads the process ID each carries and
 * keeps those the caller's predicate takes. It also tells whether a window manager's list was the
 * source, which decides how bringForward raises them.
 */
#include "platform/tools/clonebus/DisplayWindows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace velmar::tools {

namespace {

// The 1 asks only for an atom that exists already, so a name no client has interned gives
// XCB_ATOM_NONE rather than a new atom. valuesOf then treats that property as missing without
// asking the server.
xcb_atom_t atomOf(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// A property's 32-bit values; none when the window lacks it.
std::optional<std::vector<uint32_t>> valuesOf(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    // The length counts 32-bit units, not bytes: at most 65536 values, or 256 KiB, are read.
    auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 65536);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::vector<uint32_t>> values;
    // On a type mismatch the server answers with the property's actual type and no data, so both
    // are checked before the bytes are read as 32-bit values. A property that is there but empty
    // gives an empty vector, not none.
    if (reply->type == type && reply->format == 32) {
        auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.emplace(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

std::vector<xcb_window_t> mappedChildrenOf(xcb_connection_t* connection, xcb_window_t window) {
    std::vector<xcb_window_t> mapped;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (!tree) return mapped;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        // Viewable means mapped with every ancestor mapped too. A window destroyed since the tree
        // was read has no attributes and is passed over.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) mapped.push_back(children[i]);
        std::free(attributes);
    }
    std::free(tree);
    return mapped;
}

}  // namespace

std::unique_ptr<DisplayWindows> DisplayWindows::connect() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb reports a failed connect through an error state on an object that still has to be
    // disconnected.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    std::unique_ptr<DisplayWindows> windows(new DisplayWindows);
    windows->connection_ = connection;
    windows->root_ = screens.data ? screens.data->root : 0;
    windows->clientList_ = atomOf(connection, "_NET_CLIENT_LIST");
    windows->processID_ = atomOf(connection, "_NET_WM_PID");
    windows->activeWindow_ = atomOf(connection, "_NET_ACTIVE_WINDOW");
    return windows;
}

DisplayWindows::~DisplayWindows() {
    if (connection_) xcb_disconnect(connection_);
}

std::vector<unsigned> DisplayWindows::windowsOf(const std::function<bool(pid_t)>& belongs, bool& managed) {
    std::vector<unsigned> found;
    managed = false;
    if (!root_ || xcb_connection_has_error(connection_)) return found;
    std::vector<xcb_window_t> windows;
    if (auto listed = valuesOf(connection_, root_, clientList_, XCB_ATOM_WINDOW)) {
        managed = true;
        windows.assign(listed->begin(), listed->end());
    } else {
        // No window manager lists them: a program's windows are the root's mapped children, or
        // theirs where something frames them.
        for (auto top : mappedChildrenOf(connection_, root_)) {
            windows.push_back(top);
            for (auto inner : mappedChildrenOf(connection_, top)) windows.push_back(inner);
        }
    }
    for (auto window : windows) {
        auto pid = valuesOf(connection_, window, processID_, XCB_ATOM_CARDINAL);
        if (pid && pid->size() == 1 && belongs(static_cast<pid_t>(pid->front()))) found.push_back(window);
    }
    return found;
}

bool DisplayWindows::anyShownOf(const std::function<bool(pid_t)>& belongs) {
    bool managed = false;
    return !windowsOf(belongs, managed).empty();
}

bool DisplayWindows::bringForward(const std::function<bool(pid_t)>& belongs) {
    bool managed = false;
    const auto windows = windowsOf(belongs, managed);
    for (auto window : windows) {
        if (managed) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            // The event itself goes to the root, so this field is what names the window to
            // activate.
            message.window = window;
            message.type = activeWindow_;
            message.data.data32[0] = 2;  // asked for by a pager, on the user's behalf
            message.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(connection_, 0, root_,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
        } else {
            const uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_map_window(connection_, window);
            xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
    }
    // Requests wait in xcb's buffer until flushed. Nothing here waits for an answer, so the result
    // tells that windows were found and asked for, not that they came to the front.
    xcb_flush(connection_);
    return !windows.empty();
}

}  // namespace velmar::tools
