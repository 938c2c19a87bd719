#pragma once

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// The desktop's services a clone on its own bus still reaches, each under its own name on the
// clone's bus: notifications, the secret service and the KDE wallet (keyrings), the portals,
// the accessibility bus's address (so screen readers reach the clone's windows), the input
// methods, the screen saver's inhibition and the file manager's "show in folder".
const std::vector<std::string>& desktopServicesKept();

// Keeps those names of the desktop's bus on the clone's: it owns each on the clone's bus and
// passes every method call made to it on to the desktop's service of that name, the reply
// back to the caller, and the service's signals to the clone's bus. Each name has a connection
// to either bus of its own, so the desktop's service sees one caller per name and a signal it
// sends to that caller goes to the right name. A name the desktop neither has nor can start,
// and the clone's bus cannot start either, is left free, as it is on the desktop (a program asks
// whether an input method or a wallet is there). Works in the default main context; the
// connections close when it is destroyed.
class BusBridge {
public:
    // Fails when the clone's bus refuses a name. Without the desktop's bus (`desktopBus` empty
    // or unreachable) the names are held all the same and every call answered as made to a
    // missing service: the clone's bus would otherwise start the desktop's service in the
    // clone's name. The desktop's bus is asked while the clone's is still starting: `cloneBus`
    // comes with its address once it listens (empty when it never did). It returns once the
    // names are held, each name's connection to the desktop's bus still being made
    // (awaitDesktopSides).
    static Expected<std::unique_ptr<BusBridge>> start(const std::shared_future<std::string>& cloneBus,
                                                      const std::string& desktopBus,
                                                      const std::vector<std::string>& names);
    // Waits until every name is linked to the desktop's bus: before the main context passes a
    // call on.
    void awaitDesktopSides();
    ~BusBridge();
    BusBridge(const BusBridge&) = delete;
    BusBridge& operator=(const BusBridge&) = delete;

    struct Link;

private:
    BusBridge() = default;
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<std::thread> linking_;  // each name's desktop side being made
};

}  // namespace velmar::tools
