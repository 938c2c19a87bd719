#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tools/clonebus/CloneSessionBus.h"
#include "platform/tools/clonebus/KeeperChannel.h"
#include "platform/tools/clonesession/CloneRuntime.h"

namespace velmar::tools {

// A clone's keeper claimed, and its session's bus started, by the process that then becomes the
// keeper (`open`'s detached start, before its exec of the keeper): the bus, which takes a while
// to listen, starts while the keeper's program loads. Both cross the exec as descriptors (and
// the bus as a child) named in the keeper's arguments.
class EarlyKeeperClaim {
public:
    // Claims the keeper of the clone of `runtime` and starts the bus with the session's
    // `environment` (the keeper's); none when another keeper holds the claim or the bus cannot
    // start: the keeper then does both itself, and reports what failed.
    static std::optional<EarlyKeeperClaim> make(const CloneRuntime& runtime, const std::vector<std::string>& environment);

    // The keeper's arguments that hand the claim on; its descriptors stay open across the exec.
    std::vector<std::string> handOn();

    // In the keeper: the claim and the bus its arguments hand on, the argument of each option
    // (`claimOption`, `busOption`) as given.
    static Expected<EarlyKeeperClaim> takeOver(const CloneRuntime& runtime, std::string_view claim,
                                               std::string_view bus);

    static constexpr char claimOption[] = "--keeper-claimed";
    static constexpr char busOption[] = "--bus-started";

    KeeperChannel channel;
    CloneSessionBus bus;
};

}  // namespace velmar::tools
