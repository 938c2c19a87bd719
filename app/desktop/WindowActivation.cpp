// Bringing another program's window forward on X11: the window manager is asked through
// the EWMH root-window message _NET_ACTIVE_WINDOW, for the managed windows whose _NET_WM_PID
// names one of the processes.
#include "app/desktop/EntryLaunchService.h"
#include "app/desktop/X11Windows.h"

namespace velmar::app {

bool EntryLaunchService::activateWindowsOfProcesses(const std::vector<pid_t>& processes) {
    if (processes.empty()) return false;
    auto display = X11Display::open();
    if (!display || !display->hasWindowManager()) return false;
    const auto activeWindow = display->atom("_NET_ACTIVE_WINDOW");
    if (activeWindow == XCB_ATOM_NONE) return false;
    const auto windows = display->windowsOf(processes);
    // The request as a direct action of the user's (who chose Open), now: a window manager that
    // keeps an application's own requests from taking the focus grants it all the same.
    for (auto [window, pid] : windows) display->send(display->root(), window, activeWindow, {2, XCB_CURRENT_TIME});
    display->sync();
    return !windows.empty();
}

}  // namespace velmar::app
