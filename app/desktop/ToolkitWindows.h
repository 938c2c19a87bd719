#pragma once

#include <array>
#include <cstdint>
#include <optional>

class QWindow;

// What the application asks of the X11 window manager for its own windows, and what it reads
// of the desktop's tray.
namespace velmar::app {

// Asks the X11 window manager to leave a top-level window out of the taskbar, or to show it
// there again (EWMH _NET_WM_STATE_SKIP_TASKBAR), without changing the window's type. It goes
// through the toolkit's own connection, so that the manager takes it in order with the
// toolkit's own requests for the window: asked before the window is mapped, the window is
// never in the taskbar even for a moment; mapping again (after a hide) starts from a fresh
// state, so it is asked again. Without X11 nothing happens.
void setWindowSkipsTaskbar(QWindow& window, bool skip);

// Gives one of the application's own windows the keyboard, as the application asks the window
// manager for it (EWMH _NET_ACTIVE_WINDOW), after whatever the toolkit has asked before (such as
// unmapping a dialog that had the focus, on which a window manager may pick another program's
// window). The toolkit's own request is asked first: while a dialog of the window still has the
// toolkit's focus, that request sets the keyboard's focus itself, which the window manager's own
// choice can overrule; the message after it is the manager's to follow. Without X11, only the
// toolkit's request.
void activateOwnWindow(QWindow& window);

}  // namespace velmar::app

namespace velmar::app {

// The foreground colour the X11 tray asks its icons to use (the system-tray property
// _NET_SYSTEM_TRAY_COLORS of the tray's owner window), as red, green and blue from 0 to
// 255; none where there is no tray or it does not tell.
std::optional<std::array<int, 3>> trayForegroundColour();

}  // namespace velmar::app
