#include "gatekeeper/GatekeeperClient.h"

#include "gatekeeper/LaunchMessages.h"
#include "platform/ipc/Client.h"

namespace velmar::gatekeeper {

namespace {

using protocol::CloneLaunchInstruction;

std::optional<CloneLaunchInstruction> instructionOf(const GrantedLaunch& granted) {
    auto cloneID = Uuid::parse(granted.cloneID);
    if (!cloneID) return std::nullopt;
    CloneLaunchInstruction instruction{*cloneID, std::string(granted.payloadExecutablePath), {}, {}};
    instruction.arguments.reserve(granted.argumentCount);
    for (std::size_t i = 0; i < granted.argumentCount; ++i) instruction.arguments.emplace_back(granted.arguments[i]);
    for (std::size_t i = 0; i < granted.environmentCount; ++i)
        instruction.environment.emplace(granted.environment[i].first, granted.environment[i].second);
    return instruction;
}

// Both messages live in fixed buffers: one exchange per process.
char requestBuffer[launchMessageCapacity];
RedemptionReplyReader replyReader;

}  // namespace

GatekeeperClient::GatekeeperClient(std::filesystem::path socketPath, std::chrono::milliseconds timeout)
    : socketPath_(std::move(socketPath)), timeout_(timeout) {}

std::optional<CloneLaunchInstruction> GatekeeperClient::redeem(const std::string& token) const {
    const std::size_t length = writeRedemptionRequest(token, requestBuffer);
    if (length == 0) return std::nullopt;
    // The call is read on this thread: a reply, or any frame, that takes longer than the
    // time-out ends the connection and with it the call.
    auto client = ipc::Client::connect(socketPath_, ipc::FrameLimits{.frameTimeout = timeout_, .writeTimeout = timeout_});
    if (!client) return std::nullopt;
    auto reply = (*client)->call(Bytes(requestBuffer, requestBuffer + length));
    if (!reply) return std::nullopt;
    const GrantedLaunch* granted = replyReader.read(*reply);
    return granted ? instructionOf(*granted) : std::nullopt;
}

}  // namespace velmar::gatekeeper
