#include "app/desktop/ToolkitWindows.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velmar::app {
namespace {

constexpr std::uint32_t withdrawnState = 0;  // ICCCM's WithdrawnState

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Whether the window manager has taken the window on: it has given it a state other than
// withdrawn (ICCCM's WM_STATE).
bool isManaged(xcb_connection_t* connection, xcb_window_t window) {
    auto wmState = atom(connection, "WM_STATE");
    if (wmState == XCB_ATOM_NONE) return false;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, wmState, wmState, 0, 1), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return false;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) != withdrawnState;
}

// The states a window not yet managed asks for, with `state` added or taken out.
void setStateProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t states, xcb_atom_t state,
                      bool present) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, states, XCB_ATOM_ATOM, 0, 1024),
                               nullptr),
        &std::free);
    std::vector<xcb_atom_t> atoms;
    if (reply && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        atoms.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
    }
    std::erase(atoms, state);
    if (present) atoms.push_back(state);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, states, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
}

// The toolkit's own connection to the X server, so that a request goes in order with the
// toolkit's own; none off X11.
xcb_connection_t* toolkitConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// A message about `window` to the window manager, sent at once: a client message to the root
// window, as EWMH has applications ask.
void askWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                      const std::array<std::uint32_t, 5>& values) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(values.begin(), values.end(), message.data.data32);
    xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

}  // namespace

void setWindowSkipsTaskbar(QWindow& window, bool skip) {
    xcb_connection_t* connection = toolkitConnection();
    if (!connection) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    auto state = atom(connection, "_NET_WM_STATE");
    auto skipTaskbar = atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) return;
    // A window the window manager has not taken on yet carries the state as its property, which
    // the manager reads as it takes the window on (the toolkit keeps what it finds there when it
    // maps the window); the message only reaches a managed one. Remove (0) or add (1) one state,
    // asked for by an application (1).
    if (!isManaged(connection, id)) setStateProperty(connection, id, state, skipTaskbar, skip);
    askWindowManager(connection, id, state, {skip ? 1u : 0u, skipTaskbar, 0, 1, 0});
}

void activateOwnWindow(QWindow& window) {
    window.requestActivate();
    xcb_connection_t* connection = toolkitConnection();
    if (!connection) return;
    auto active = atom(connection, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE) return;
    // Asked for by an application (1); the toolkit does not tell the time of the key that closed
    // the dialog, so no time (0).
    askWindowManager(connection, static_cast<xcb_window_t>(window.winId()), active, {1, XCB_CURRENT_TIME, 0, 0, 0});
}

std::optional<std::array<int, 3>> trayForegroundColour() {
    if (!std::getenv("DISPLAY")) return std::nullopt;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                            &xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) return std::nullopt;
    int screenNumber = 0;
    if (const char* display = std::getenv("DISPLAY"); const char* dot = std::strrchr(display, '.'))
        screenNumber = std::atoi(dot + 1);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    auto trayAtom = atom(connection.get(), selection.c_str());
    auto colours = atom(connection.get(), "_NET_SYSTEM_TRAY_COLORS");
    if (trayAtom == XCB_ATOM_NONE || colours == XCB_ATOM_NONE) return std::nullopt;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection.get(), xcb_get_selection_owner(connection.get(), trayAtom), nullptr),
        &std::free);
    if (!owner || owner->owner == XCB_NONE) return std::nullopt;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection.get(),
                               xcb_get_property(connection.get(), 0, owner->owner, colours, XCB_ATOM_CARDINAL, 0, 12),
                               nullptr),
        &std::free);
    // Foreground, error, warning and success, three 16-bit components each: the first counts.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12) return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return std::array<int, 3>{int(values[0] >> 8), int(values[1] >> 8), int(values[2] >> 8)};
}

}  // namespace velmar::app
