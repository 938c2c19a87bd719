// Closing another program's windows on X11 as the desktop closes a program: the window manager
// is asked through the EWMH root-window message _NET_CLOSE_WINDOW, which sends the window the
// ICCCM's WM_DELETE_WINDOW; without a window manager that message goes to the window itself,
// where the window takes it.
#include <algorithm>

#include "app/desktop/EntryLaunchService.h"
#include "app/desktop/X11Windows.h"

namespace velmar::app {

std::vector<pid_t> EntryLaunchService::closeWindowsOfProcesses(const std::vector<pid_t>& processes) {
    std::vector<pid_t> asked;
    if (processes.empty()) return asked;
    auto display = X11Display::open();
    if (!display) return asked;
    const bool managed = display->hasWindowManager();
    const auto closeWindow = display->atom("_NET_CLOSE_WINDOW");
    const auto protocols = display->atom("WM_PROTOCOLS");
    const auto deleteWindow = display->atom("WM_DELETE_WINDOW");
    for (auto [window, pid] : display->windowsOf(processes)) {
        if (managed) {
            // Timestamp, and the request as a direct action of the user's.
            display->send(display->root(), window, closeWindow, {XCB_CURRENT_TIME, 2});
        } else {
            // Only a window that takes the message: another would not close.
            const auto taken = display->cardinals(window, protocols, XCB_ATOM_ATOM);
            if (std::ranges::find(taken, deleteWindow) == taken.end()) continue;
            display->send(window, window, protocols, {deleteWindow, XCB_CURRENT_TIME});
        }
        if (std::ranges::find(asked, pid) == asked.end()) asked.push_back(pid);
    }
    display->flush();
    return asked;
}

}  // namespace velmar::app
