#include "gatekeeper/GatekeeperClient.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "helper/protocol/LauncherCodec.h"
#include "platform/ipc/Client.h"

namespace velmar::gatekeeper {

namespace {

using protocol::CloneLaunchInstruction;

// One redemption's outcome, shared with the connection's reader thread: only the first
// completion is recorded, and only it wakes the waiting thread.
class Redemption {
public:
    void finish(std::optional<CloneLaunchInstruction> result) {
        std::lock_guard lock(mutex_);
        if (completed_) return;
        completed_ = true;
        result_ = std::move(result);
        completion_.notify_one();
    }

    void waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        completion_.wait_until(lock, deadline, [this] { return completed_; });
    }

    std::optional<CloneLaunchInstruction> result() {
        std::lock_guard lock(mutex_);
        return result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable completion_;
    bool completed_ = false;
    std::optional<CloneLaunchInstruction> result_;
};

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
    auto client = ipc::Client::connect(socketPath_);
    if (!client) return std::nullopt;
    auto request = protocol::encodeRedeemCloneLaunchRequest({protocol::launcherProtocolVersion, token});
    if (!request) return std::nullopt;

    auto redemption = std::make_shared<Redemption>();
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    (*client)->callAsync(std::move(*request), {},
                         [redemption](Expected<Bytes> reply) { redemption->finish(instructionOfReply(reply)); });
    redemption->waitUntil(deadline);
    // Closing ends the call if it is still pending; a reply that came in meanwhile stays.
    client->reset();
    return redemption->result();
}

}  // namespace velmar::gatekeeper
