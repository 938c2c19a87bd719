#pragma once

#include <future>
#include <memory>
#include <string>

namespace velmar::tools {

// The clone's tray icons on the desktop's tray. Programs show a tray icon by registering an item
// with the StatusNotifier watcher of their session bus; on the clone's bus this bridge is the
// watcher. For each item the clone registers, it registers an item of its own with the desktop's
// watcher and passes everything between them: the desktop's calls on any of the item's objects
// (the item and its menu) go to the clone's program and the replies back, and the program's
// signals go to the desktop. An item goes when its program leaves the clone's bus. Works in the
// default main context.
class StatusNotifierBridge {
public:
    // None when the desktop has no watcher: the program then finds none on its bus either, and
    // falls back to the X11 tray as it would on the desktop. The desktop is asked while the
    // clone's bus is still starting: `cloneBus` comes with its address once it listens.
    static std::unique_ptr<StatusNotifierBridge> start(const std::shared_future<std::string>& cloneBus,
                                                       const std::string& desktopBus);
    ~StatusNotifierBridge();
    StatusNotifierBridge(const StatusNotifierBridge&) = delete;
    StatusNotifierBridge& operator=(const StatusNotifierBridge&) = delete;

    struct State;

private:
    StatusNotifierBridge() = default;
    std::shared_ptr<State> state_;
};

}  // namespace velmar::tools
