#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmar::app {

// The X11 display of DISPLAY and the top-level windows of processes on it, told by their
// _NET_WM_PID: the windows the window manager manages (its _NET_CLIENT_LIST), or without a
// window manager the children of the root window.
class X11Display {
public:
    // None without DISPLAY or when its server does not answer.
    static std::optional<X11Display> open();

    xcb_connection_t* connection() const { return connection_.get(); }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(const char* name) const;
    // The 32-bit values of a window property, or none.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;
    // Whether a window manager that follows the EWMH runs: it lists the windows it manages.
    bool hasWindowManager() const;
    // The top-level windows whose _NET_WM_PID is one of the processes, each with that pid.
    std::vector<std::pair<xcb_window_t, pid_t>> windowsOf(const std::vector<pid_t>& processes) const;
    // A client message of 32-bit values about `window`, sent to `to` with the event mask the
    // EWMH asks of messages to the root window (none for a message to the window itself).
    void send(xcb_window_t to, xcb_window_t window, xcb_atom_t type, std::vector<std::uint32_t> values) const;
    // Sends what is queued and waits until the server has handled it: a message sent just before
    // the connection closes is otherwise lost as often as not.
    void sync() const;

private:
    X11Display(xcb_connection_t* connection, xcb_window_t root);

    std::shared_ptr<xcb_connection_t> connection_;
    xcb_window_t root_;
};

}  // namespace velmar::app
