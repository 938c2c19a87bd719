// Closing another program's windows on X11 as the desktop closes a program: the window manager
// is asked through the EWMH root-window message _NET_CLOSE_WINDOW, which sends the window the
// ICCCM's WM_DELETE_WINDOW; without a window manager that message goes to the window itself,
// where the window takes it.
#include <algorithm>

#include "app/desktop/EntryLaunchService.h"
#include "platform/x11/X11Display.h"

namespace velmar::app {

std::vector<EntryLaunchService::ProcessWindow> EntryLaunchService::windowsOfProcesses(const std::vector<pid_t>& processes) {
    if (processes.empty()) return {};
    auto display = x11::X11Display::open();
    if (!display) return {};
    return display->windowsOf(processes);
}

void EntryLaunchService::askWindowsToClose(const std::vector<ProcessWindow>& windows) {
    if (windows.empty()) return;
    auto display = x11::X11Display::open();
    if (!display) return;
    const bool managed = display->hasWindowManager();
    const auto closeWindow = display->atom("_NET_CLOSE_WINDOW");
    const auto protocols = display->atom("WM_PROTOCOLS");
    const auto deleteWindow = display->atom("WM_DELETE_WINDOW");
    // A window gone meanwhile is named in vain: the server's error goes unread.
    for (const auto& [window, pid] : windows) {
        if (managed) {
            // Timestamp, and the request as a direct action of the user's.
            display->send(display->root(), window, closeWindow, {XCB_CURRENT_TIME, 2});
            continue;
        }
        // Only a window that takes the message: another would not close.
        const auto taken = display->cardinals(window, protocols, XCB_ATOM_ATOM);
        if (std::ranges::find(taken, deleteWindow) != taken.end())
            display->send(window, window, protocols, {deleteWindow, XCB_CURRENT_TIME});
    }
    display->sync();
}

}  // namespace velmar::app
