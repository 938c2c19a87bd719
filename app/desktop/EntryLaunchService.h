#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/store/StoreServices.h"
#include "platform/x11/X11Display.h"

namespace velmar::app {

// Application bundles on this desktop: a bundle's program ("Contents/MacOS/" and its
// CFBundleExecutable) is started detached in a session of its own; a running one is found
// among the user's processes by its executable and brought forward through the window
// manager where it can; reveal asks the desktop's file manager.
class EntryLaunchService final : public EntryLaunchServing {
public:
    // Raises the windows of these processes; true when one was raised.
    using WindowActivation = std::function<bool(const std::vector<pid_t>&)>;

    explicit EntryLaunchService(WindowActivation activation = &activateWindowsOfProcesses);

    QCoro::Task<Expected<void, EntryLaunchError>> launchApplication(ApplicationLaunchRequest request) override;
    void revealInFinder(const std::filesystem::path& url) override;
    // Waits up to `closeWait` for the processes whose windows were asked to close.
    QCoro::Task<bool> closeApplicationWindows(std::filesystem::path url) override;

    // The user's processes the bundle claims (its own programs, and for a bundle made from a
    // desktop entry its entry's program and the starts of it), in the order the system lists
    // them; both sides with links resolved.
    static std::vector<pid_t> processesOfBundle(const std::filesystem::path& bundle);
    // Through the X11 window manager (_NET_ACTIVE_WINDOW on the windows of those processes);
    // false where there is no X11 display or window manager.
    static bool activateWindowsOfProcesses(const std::vector<pid_t>& processes);
    // A top-level X11 window of a process.
    using ProcessWindow = x11::ProcessWindow;
    // The windows of the processes; none where there is no X11 display.
    static std::vector<ProcessWindow> windowsOfProcesses(const std::vector<pid_t>& processes);
    // Asks them to close: _NET_CLOSE_WINDOW through the window manager, or without one
    // WM_DELETE_WINDOW to a window that takes it.
    static void askWindowsToClose(const std::vector<ProcessWindow>& windows);

    static constexpr std::chrono::milliseconds closeWait{5000};

private:
    WindowActivation activation_;
};

}  // namespace velmar::app
