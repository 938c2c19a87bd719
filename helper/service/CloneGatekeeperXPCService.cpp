/*
 * Answers a launcher's call to redeem a launch token. The request is decoded and checked, the
 * caller's executable is resolved, and the registry is asked with the token, the user and that
 * executable. Each failing step gives the same refusal, so the reply does not tell which one
 * failed.
 */
#include "helper/service/CloneGatekeeperXPCService.h"

#include "helper/protocol/LauncherCodec.h"

namespace velmar::helper {

using namespace protocol;

CloneGatekeeperXPCService::CloneGatekeeperXPCService(
    std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry, pid_t callerProcessIdentifier,
    uid_t callerUserIdentifier, CallerExecutable callerExecutable)
    : authorizationRegistry_(std::move(authorizationRegistry)),
      callerProcessIdentifier_(callerProcessIdentifier),
      callerUserIdentifier_(callerUserIdentifier),
      callerExecutable_(std::move(callerExecutable)) {}

void CloneGatekeeperXPCService::serveCall(std::uint64_t, Bytes request, ipc::Responder responder) {
    responder.reply(redeem(request));
}

Bytes CloneGatekeeperXPCService::redeem(const Bytes& request) const {
    auto response = [&]() -> RedeemCloneLaunchResponse {
        auto decoded = decodeRedeemCloneLaunchRequest(request);
        if (!decoded || !decoded->isRedeemable()) return RedeemCloneLaunchResponse::refused();
        // The launcher that connected, as it was resolved then; one that has gone is refused.
        auto executable = callerExecutable_();
        if (!executable) return RedeemCloneLaunchResponse::refused();
        // The user and executable come from the connection, not from the request, so a caller
        // cannot state them itself.
        auto instruction = authorizationRegistry_->redeem(decoded->token, callerUserIdentifier_, *executable);
        if (!instruction) return RedeemCloneLaunchResponse::refused();
        return RedeemCloneLaunchResponse::granted(std::move(*instruction));
    }();
    auto encoded = encodeRedeemCloneLaunchResponse(response);
    // A response that cannot be encoded becomes empty bytes, so `serveCall` still has something to
    // reply with.
    return encoded ? std::move(encoded).value() : Bytes{};
}

}  // namespace velmar::helper
