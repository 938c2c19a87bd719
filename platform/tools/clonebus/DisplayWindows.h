#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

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

    // Brings the windows of the processes `belongs` takes forward, as a pager or taskbar asks the
    // window manager to (_NET_ACTIVE_WINDOW), or raises them where none runs. Whether any was.
    bool bringForward(const std::function<bool(pid_t)>& belongs);

private:
    DisplayWindows() = default;
    std::vector<unsigned> windowsOf(const std::function<bool(pid_t)>& belongs, bool& managed);
    xcb_connection_t* connection_ = nullptr;
    unsigned root_ = 0;
    unsigned clientList_ = 0;
    unsigned processID_ = 0;
    unsigned activeWindow_ = 0;
};

}  // namespace velmar::tools
