#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

typedef struct xcb_connection_t xcb_connection_t;

namespace velmar::tools {

// The windows shown on this process's X display (DISPLAY), told by the process each belongs to
// (its _NET_WM_PID): whether a program has a window of its own yet. Without an X display
// (none, or Wayland alone) nothing can be told.
class DisplayWindows {
public:
    // None when there is no display to reach.
    static std::unique_ptr<DisplayWindows> connect();
    ~DisplayWindows();
    DisplayWindows(const DisplayWindows&) = delete;
    DisplayWindows& operator=(const DisplayWindows&) = delete;

    // Whether a top-level window the window manager lists (or, without one, a mapped child of
    // the root or of its children) belongs to a process `belongs` takes.
    bool anyShownOf(const std::function<bool(pid_t)>& belongs);

private:
    DisplayWindows() = default;
    xcb_connection_t* connection_ = nullptr;
    unsigned root_ = 0;
    unsigned clientList_ = 0;
    unsigned processID_ = 0;
};

}  // namespace velmar::tools
