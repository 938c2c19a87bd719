// Bringing another program's window forward on X11: the window manager is asked through
// the EWMH root-window message _NET_ACTIVE_WINDOW, for the managed windows of the processes.
#include "app/desktop/EntryLaunchService.h"
#include "platform/x11/X11Display.h"

namespace velmar::app {

bool EntryLaunchService::activateWindowsOfProcesses(const std::vector<pid_t>& processes) {
    if (processes.empty()) return false;
    auto display = x11::X11Display::open();
    if (!display || !display->hasWindowManager()) return false;
    const auto windows = display->windowsOf(processes);
    display->bringForward(windows);
    return !windows.empty();
}

}  // namespace velmar::app
