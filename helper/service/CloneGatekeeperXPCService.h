#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "helper/cloneengine/CloneLaunchAuthorizationRegistry.h"
#include "platform/ipc/ConnectionServing.h"

namespace velmar::helper {

// The caller's executable as its connection resolved it on acceptance, while that process
// still runs; none once it has ended, or when none was resolved.
using CallerExecutable = std::function<std::optional<std::filesystem::path>()>;

// What a launcher connection serves: one-time launch tokens redeemed for the launch
// instruction. Every refusal gets the same answer, so a caller never learns why.
class CloneGatekeeperXPCService final : public ipc::ConnectionServing {
public:
    CloneGatekeeperXPCService(std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry,
                              pid_t callerProcessIdentifier, uid_t callerUserIdentifier,
                              CallerExecutable callerExecutable);

    // Answers on the calling thread before returning.
    void serveCall(std::uint64_t callId, Bytes request, ipc::Responder responder) override;

    // The encoded response to one redemption request.
    Bytes redeem(const Bytes& request) const;

private:
    std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry_;
    pid_t callerProcessIdentifier_;
    uid_t callerUserIdentifier_;
    CallerExecutable callerExecutable_;
};

}  // namespace velmar::helper
