#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// The clone's own session bus: a message bus daemon of the session's configuration (its
// activatable services are the desktop's, started with the clone's environment), listening on
// a socket of the clone's runtime folder.
class CloneSessionBus {
public:
    // Starts the daemon found on the environment's PATH and waits until it listens at `socket`
    // (what an ended bus left there is removed first).
    static Expected<CloneSessionBus> start(const std::vector<std::string>& environment, const std::string& socket);

    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

    // Asks the daemon to end and waits for it (2 seconds, then it is killed).
    void stop();
    // The daemon ended by itself and was reaped.
    void forgetEnded() { pid_ = -1; }

private:
    std::string address_;
    pid_t pid_ = -1;
};

}  // namespace velmar::tools
