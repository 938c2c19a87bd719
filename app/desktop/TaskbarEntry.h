#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velmar::app {

// Asks the X11 window manager to leave a top-level window out of the taskbar, or to show it
// there again (EWMH _NET_WM_STATE_SKIP_TASKBAR), without changing the window's type. A
// window that is not mapped yet gets the request again once it is; without X11 nothing
// happens.
void setWindowSkipsTaskbar(std::uint32_t window, bool skip);

}  // namespace velmar::app

namespace velmar::app {

// The foreground colour the X11 tray asks its icons to use (the system-tray property
// _NET_SYSTEM_TRAY_COLORS of the tray's owner window), as red, green and blue from 0 to
// 255; none where there is no tray or it does not tell.
std::optional<std::array<int, 3>> trayForegroundColour();

}  // namespace velmar::app
