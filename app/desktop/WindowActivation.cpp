// Bringing another program's window forward on X11: the window manager is asked through
// the EWMH root-window message _NET_ACTIVE_WINDOW, for the managed windows whose _NET_WM_PID
// names one of the processes.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/desktop/EntryLaunchService.h"

namespace velmar::app {
namespace {

template <class Reply>
using ReplyOwner = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    ReplyOwner<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a window property, or none.
std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
    ReplyOwner<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1 << 16), nullptr),
        &std::free);
    if (!reply || reply->format != 32) return {};
    auto* values = static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

}  // namespace

bool EntryLaunchService::activateWindowsOfProcesses(const std::vector<pid_t>& processes) {
    if (processes.empty() || !std::getenv("DISPLAY")) return false;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                            &xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) return false;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    if (!screen) return false;
    auto clientList = atom(connection.get(), "_NET_CLIENT_LIST");
    auto windowPid = atom(connection.get(), "_NET_WM_PID");
    auto activeWindow = atom(connection.get(), "_NET_ACTIVE_WINDOW");
    if (clientList == XCB_ATOM_NONE || windowPid == XCB_ATOM_NONE || activeWindow == XCB_ATOM_NONE) return false;

    bool raised = false;
    for (auto window : cardinals(connection.get(), screen->root, clientList, XCB_ATOM_WINDOW)) {
        auto pids = cardinals(connection.get(), window, windowPid, XCB_ATOM_CARDINAL);
        if (pids.empty() || std::ranges::find(processes, pid_t(pids.front())) == processes.end()) continue;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = activeWindow;
        message.data.data32[0] = 1;  // asked for by an application
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection.get(), 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        raised = true;
    }
    xcb_flush(connection.get());
    return raised;
}

}  // namespace velmar::app
