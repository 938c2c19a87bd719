#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// Where a session's programs find its bus.
inline constexpr char sessionBusVariable[] = "DBUS_SESSION_BUS_ADDRESS";

// The clone's own session bus: a message bus daemon of the session's configuration (its
// activatable services are the desktop's, started with the clone's environment), listening on
// a socket of the clone's runtime folder.
class CloneSessionBus {
public:
    // Starts the daemon found on the environment's PATH, to listen at `socket` (what an ended bus
    // left there is removed first). It returns at once: the daemon takes a while to listen, which
    // the session's other preparations use.
    // `environment` is the session's: the bus gets it without the desktop's bus, the start's
    // report or the session's channel.
    static Expected<CloneSessionBus> start(const std::vector<std::string>& environment, const std::string& socket);
    // A bus started by the process before its exec: its process (our child) and the pipe it
    // prints its address on.
    static Expected<CloneSessionBus> adopt(pid_t pid, fs::UniqueFd addressPipe);
    // Gives the bus up, its process and its address's pipe, for another program to adopt.
    std::pair<pid_t, fs::UniqueFd> release();

    // Waits until the daemon listens; its address.
    Expected<std::string> awaitListening();
    // Once it listens.
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

    // Asks the daemon to end and waits for it (2 seconds, then it is killed).
    void stop();
    // The daemon ended by itself and was reaped.
    void forgetEnded() { pid_ = -1; }

private:
    fs::UniqueFd addressPipe_;  // what the daemon prints its address on
    std::string address_;
    pid_t pid_ = -1;
};

}  // namespace velmar::tools
