/*
 * Asks the window manager for a taskbar change and reads the tray's icon colour, each over an X
 * connection opened for that call and closed at its end. Both look up their atoms by name first,
 * and give up quietly when DISPLAY is unset or the server cannot be reached. No state is kept
 * between calls.
 */
#include "app/desktop/TaskbarEntry.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace velmar::app {
namespace {

// Waits for the server's answer. The 0 has the server create an unknown name, so XCB_ATOM_NONE
// here means a failed request, not a missing atom.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

void setWindowSkipsTaskbar(std::uint32_t window, bool skip) {
    if (!window || !std::getenv("DISPLAY")) return;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                            &xcb_disconnect);
    // xcb_connect returns an object even on failure, never null, so the error is asked for here
    // and the object is still released by xcb_disconnect.
    if (xcb_connection_has_error(connection.get())) return;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    auto state = atom(connection.get(), "_NET_WM_STATE");
    auto skipTaskbar = atom(connection.get(), "_NET_WM_STATE_SKIP_TASKBAR");
    if (!screen || state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) return;
    // The state message of the window-manager specification: remove (0) or add (1) one state.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = state;
    message.data.data32[0] = skip ? 1 : 0;
    // data32[2], which could name a second state to change, stays 0 from the initialisation.
    message.data.data32[1] = skipTaskbar;
    message.data.data32[3] = 1;  // asked for by an application
    // Sent to the root window with the substructure masks, since that is where the window manager
    // listens.
    xcb_send_event(connection.get(), 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // Requests wait in a buffer and xcb_disconnect does not send them, so without the flush the
    // message could be lost.
    xcb_flush(connection.get());
}

std::optional<std::array<int, 3>> trayForegroundColour() {
    if (!std::getenv("DISPLAY")) return std::nullopt;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                            &xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) return std::nullopt;
    int screenNumber = 0;
    // ":0.1" gives screen 1 and so _NET_SYSTEM_TRAY_S1; ":0" has no dot and stays at screen 0.
    if (const char* display = std::getenv("DISPLAY"); const char* dot = std::strrchr(display, '.'))
        screenNumber = std::atoi(dot + 1);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    auto trayAtom = atom(connection.get(), selection.c_str());
    auto colours = atom(connection.get(), "_NET_SYSTEM_TRAY_COLORS");
    if (trayAtom == XCB_ATOM_NONE || colours == XCB_ATOM_NONE) return std::nullopt;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection.get(), xcb_get_selection_owner(connection.get(), trayAtom), nullptr),
        &std::free);
    // A running tray owns this selection, so no owner means no tray.
    if (!owner || owner->owner == XCB_NONE) return std::nullopt;
    // The request counts in 32-bit units, up to 12 of them, but the length checked below is in
    // bytes: 12 there means three values, enough for the foreground.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection.get(),
                               xcb_get_property(connection.get(), 0, owner->owner, colours, XCB_ATOM_CARDINAL, 0, 12),
                               nullptr),
        &std::free);
    // Foreground, error, warning and success, three 16-bit components each: the first counts.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12) return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The high byte of each 16-bit component is kept: 0xffff becomes 255, 0x8000 becomes 128.
    return std::array<int, 3>{int(values[0] >> 8), int(values[1] >> 8), int(values[2] >> 8)};
}

}  // namespace velmar::app
