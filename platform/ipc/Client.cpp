#include "platform/ipc/Client.h"

#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ipc/UnixSocket.h"

namespace velmar::ipc {

Expected<std::unique_ptr<Client>> Client::connect(const std::filesystem::path& socketPath) {
    auto socket = connectUnixSocket(socketPath);
    if (!socket) return unexpected(socket.error());
    std::unique_ptr<Client> client(new Client(std::move(*socket)));
    try {
        client->reader_ = std::thread([raw = client.get()] { raw->readLoop(); });
    } catch (const std::system_error& error) {
        return failure(std::string("cannot start the connection's reader: ") + error.what());
    }
    return client;
}

Client::Client(fs::UniqueFd socket) : channel_(std::move(socket)) {}

Client::~Client() {
    channel_.shutdown();
    if (reader_.joinable()) reader_.join();
    channel_.close();
}

Expected<Bytes> Client::call(Bytes payload, const ProgressHandler& onProgress) {
    std::promise<Expected<Bytes>> reply;
    auto replied = reply.get_future();
    callAsync(std::move(payload), onProgress, [&reply](Expected<Bytes> result) { reply.set_value(std::move(result)); });
    return replied.get();
}

void Client::callAsync(Bytes payload, ProgressHandler onProgress, CompletionHandler onCompletion) {
    std::uint64_t callId = 0;
    {
        std::unique_lock lock(mutex_);
        if (lost_) {
            Error reason = lostReason_;
            lock.unlock();
            onCompletion(unexpected(std::move(reason)));
            return;
        }
        callId = nextCallId_++;
        // Registered before sending: the reply may arrive before write() returns.
        pending_.emplace(callId, std::make_shared<Pending>(Pending{std::move(onProgress), std::move(onCompletion)}));
    }
    auto sent = channel_.write(Frame{FrameType::call, callId, std::move(payload)});
    if (sent) return;
    // The reader may already have ended it with the connection's loss.
    if (auto pending = findPending(callId, true)) pending->onCompletion(unexpected(sent.error()));
}

void Client::readLoop() {
    Status ended = deliverFrames();
    channel_.shutdown();
    endAllPending(
        ended ? Error{"the service closed the connection"}
              : Error{"the connection to the service was lost: " + ended.error().message, ended.error().systemCode});
}

Status Client::deliverFrames() {
    for (;;) {
        auto frame = channel_.read();
        if (!frame) return unexpected(frame.error());
        if (!*frame) return {};
        Frame& received = **frame;
        if (received.type == FrameType::call) return failure("the service sent a call");
        bool isReply = received.type == FrameType::reply;
        auto pending = findPending(received.callId, isReply);
        if (!pending)
            return failure("the service answered call " + std::to_string(received.callId) + ", which is not pending");
        if (isReply) {
            pending->onCompletion(std::move(received.payload));
        } else if (pending->onProgress) {
            pending->onProgress(received.payload);
        }
    }
}

std::shared_ptr<Client::Pending> Client::findPending(std::uint64_t callId, bool remove) {
    std::lock_guard lock(mutex_);
    auto entry = pending_.find(callId);
    if (entry == pending_.end()) return nullptr;
    auto pending = entry->second;
    if (remove) pending_.erase(entry);
    return pending;
}

void Client::endAllPending(const Error& reason) {
    std::map<std::uint64_t, std::shared_ptr<Pending>> ended;
    {
        std::lock_guard lock(mutex_);
        lost_ = true;
        lostReason_ = reason;
        ended.swap(pending_);
    }
    for (auto& [callId, pending] : ended) pending->onCompletion(unexpected(reason));
}

}  // namespace velmar::ipc
