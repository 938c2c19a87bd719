#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <string>

namespace velmar::testing {

// The display of DISPLAY (a private Xvfb of the test's own) with a window manager started for
// the test, for tests of what brings a program's window forward: which window is active and
// on top, a window put in front as the user does, and one the user is typing in.
class WindowManagerDisplay {
public:
    // None, with why in `why`, when the display cannot be reached or the window manager is
    // missing or does not start.
    static std::unique_ptr<WindowManagerDisplay> start(std::string& why);
    ~WindowManagerDisplay();
    WindowManagerDisplay(const WindowManagerDisplay&) = delete;
    WindowManagerDisplay& operator=(const WindowManagerDisplay&) = delete;

    xcb_window_t activeWindow() const;
    // The managed window on top of the others.
    xcb_window_t topWindow() const;
    // The managed window titled `title`, once the window manager has made it the active one
    // (a new window is); 0 when that does not happen within 20 seconds.
    xcb_window_t activeWindowTitled(const std::string& title) const;
    // Puts the window in front as the user does through a taskbar, and waits until it is.
    bool putInFront(xcb_window_t window) const;
    // Says the user is typing in the window (its last input later than anything the window
    // manager has seen), as a toolkit's window tells it: a program's own request may then not
    // take the focus from it.
    bool markTypedIn(xcb_window_t window) const;
    // Whether the window is active and on top within `limit`.
    bool comesToFront(xcb_window_t window, std::chrono::milliseconds limit) const;
    // Whether the window manager has taken the window on (it is in the manager's client list).
    bool isManaged(xcb_window_t window) const;
    // Whether the window's state, as the window manager keeps it, holds `state`
    // ("_NET_WM_STATE_SKIP_TASKBAR").
    bool hasState(xcb_window_t window, const char* state) const;

private:
    WindowManagerDisplay() = default;
    xcb_atom_t atom(const char* name) const;
    xcb_window_t firstWindowOf(const char* property) const;
    xcb_window_t lastWindowOf(const char* property) const;
    void sync() const;

    // Held for the whole test: a server whose last client leaves starts again.
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    pid_t windowManager_ = -1;
};

}  // namespace velmar::testing
