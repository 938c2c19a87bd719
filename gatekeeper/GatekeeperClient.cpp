#include "gatekeeper/GatekeeperClient.h"

#include "helper/protocol/LauncherCodec.h"
#include "platform/ipc/Client.h"

namespace velmar::gatekeeper {

namespace {

using protocol::CloneLaunchInstruction;

std::optional<CloneLaunchInstruction> instructionOfReply(const Expected<Bytes>& reply) {
    if (!reply) return std::nullopt;
    auto response = protocol::decodeRedeemCloneLaunchResponse(*reply);
    if (!response) return std::nullopt;
    return response->acceptedInstruction();
}

}  // namespace

GatekeeperClient::GatekeeperClient(std::filesystem::path socketPath, std::chrono::milliseconds timeout)
    : socketPath_(std::move(socketPath)), timeout_(timeout) {}

std::optional<CloneLaunchInstruction> GatekeeperClient::redeem(const std::string& token) const {
    // The call is read on this thread: a reply, or any frame, that takes longer than the
    // time-out ends the connection and with it the call.
    auto client = ipc::Client::connect(socketPath_, ipc::FrameLimits{.frameTimeout = timeout_, .writeTimeout = timeout_});
    if (!client) return std::nullopt;
    auto request = protocol::encodeRedeemCloneLaunchRequest({protocol::launcherProtocolVersion, token});
    if (!request) return std::nullopt;
    return instructionOfReply((*client)->call(std::move(*request)));
}

}  // namespace velmar::gatekeeper
