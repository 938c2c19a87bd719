// A program whose window does not say its process (no _NET_WM_PID), as ImageMagick's display
// makes one: it takes WM_DELETE_WINDOW and ends with status 0 when it comes, and ends with 3
// when its display goes.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Shows a small window through plain xcb calls and waits to be asked to close it. It looks up two
// atoms by name and lists WM_DELETE_WINDOW in the window's WM_PROTOCOLS, which tells a window
// manager to send a message instead of cutting the connection. Then it maps the window and reads
// events until that message comes or the connection fails.
xcb_atom_t atomOf(xcb_connection_t* connection, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

int main() {
    auto* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) return 2;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const auto window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    const auto protocols = atomOf(connection, "WM_PROTOCOLS");
    const auto deleteWindow = atomOf(connection, "WM_DELETE_WINDOW");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    const char title[] = "Without a pid";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    xcb_map_window(connection, window);
    // xcb buffers requests, and waiting for an event does not send them.
    xcb_flush(connection);
    while (auto* event = xcb_wait_for_event(connection)) {
        // The mask drops the top bit, which is set on events sent by another client: a client
        // message, 33, then arrives as 161.
        const bool asked = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                           reinterpret_cast<xcb_client_message_event_t*>(event)->type == protocols &&
                           reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0] == deleteWindow;
        std::free(event);
        if (asked) {
            xcb_disconnect(connection);
            return 0;
        }
    }
    // A null event ends the loop: the connection has failed.
    return 3;
}
