#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ProcessInfo.h"

namespace velmar::x11 {

// A top-level window and the process it belongs to.
struct ProcessWindow {
    xcb_window_t window = 0;
    pid_t pid = 0;
};

// The X11 display of DISPLAY and the top-level windows of processes on it. Which process a
// window belongs to is decided here alone, by every means the display offers: its _NET_WM_PID,
// else the process of the local client that made it (the X resource extension), else its
// WM_COMMAND where that names one process of this machine.
class X11Display {
public:
    // None without DISPLAY or when its server does not answer.
    static std::optional<X11Display> open();

    xcb_connection_t* connection() const { return connection_.get(); }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(const char* name) const;
    // The 32-bit values of a window property, or none.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;
    // A text property (STRING) of a window, or empty.
    std::string text(xcb_window_t window, xcb_atom_t property) const;
    // Whether a window manager that follows the EWMH runs: it lists the windows it manages. Its
    // check window must name itself, as a window manager that ended leaves the root's name of it.
    bool hasWindowManager() const;

    // The top-level windows of programs: those the window manager manages (its
    // _NET_CLIENT_LIST), or without one the root's mapped children and, where something that
    // does not follow the EWMH frames them, their mapped children.
    std::vector<xcb_window_t> topLevelWindows() const;
    // The top-level windows of the processes `belongs` takes, each with its process.
    std::vector<ProcessWindow> windowsOf(const std::function<bool(pid_t)>& belongs) const;
    std::vector<ProcessWindow> windowsOf(const std::vector<pid_t>& processes) const;

    // Brings the windows forward as a pager or taskbar asks the window manager to
    // (_NET_ACTIVE_WINDOW, as the user's own request), or maps and raises them where none runs;
    // handled by the server before this returns.
    void bringForward(const std::vector<ProcessWindow>& windows) const;

    // A client message of 32-bit values about `window`, sent to `to` with the event mask the
    // EWMH asks of messages to the root window (none for a message to the window itself).
    void send(xcb_window_t to, xcb_window_t window, xcb_atom_t type, std::vector<std::uint32_t> values) const;
    // Sends what is queued and waits until the server has handled it: a message sent just before
    // the connection closes is otherwise lost as often as not.
    void sync() const;

private:
    X11Display(xcb_connection_t* connection, xcb_window_t root);
    std::vector<xcb_window_t> mappedChildrenOf(xcb_window_t window) const;
    // The process of the local client that made each window, as the X resource extension's
    // client ids tell it; none where the server has no such extension or the client is not local.
    std::vector<std::optional<pid_t>> clientProcesses(const std::vector<xcb_window_t>& windows) const;
    // The one process whose arguments are the window's WM_COMMAND, where its WM_CLIENT_MACHINE
    // is this machine and no other process runs the same command; `listed`, the processes, is
    // read where it is none yet.
    std::optional<pid_t> commandProcess(xcb_window_t window,
                                        std::optional<std::vector<process::ProcessEntry>>& listed) const;

    std::shared_ptr<xcb_connection_t> connection_;
    xcb_window_t root_;
};

}  // namespace velmar::x11
