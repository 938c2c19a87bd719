/*
 * Sends calls as frames numbered by call id and hands what comes back to the callbacks registered
 * under that id. send() puts the callbacks in pending_ before it writes, and whichever thread
 * holds the reading turn takes frames off the channel in readOne() and looks them up there. Taking
 * an entry out of pending_ under mutex_ gives the right to complete it, so a call ends once even
 * when a failed write and the loss of the connection coincide. Callbacks run with mutex_ released.
 */
#include "platform/ipc/Client.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/ipc/UnixSocket.h"
#include "platform/values/Try.h"

namespace velmar::ipc {

Expected<std::unique_ptr<Client>> Client::connect(const std::filesystem::path& socketPath, FrameLimits limits) {
    auto socket = VELMAR_TRY(connectUnixSocket(socketPath));
    return std::unique_ptr<Client>(new Client(std::move(socket), limits));
}

Client::Client(fs::UniqueFd socket, FrameLimits limits) : channel_(std::move(socket), limits) {}

Client::~Client() {
    // The shutdown comes before the join because it ends the reader's blocking read; readOne()
    // then sets lost_, which ends the reader's loop. The descriptor is released last, when the
    // reader no longer uses it.
    channel_.shutdown();
    if (reader_.joinable()) reader_.join();
    endAllPending(Error{"the connection was closed"});
    channel_.close();
}

Expected<Bytes> Client::call(Bytes payload, const ProgressHandler& onProgress) {
    std::optional<Expected<Bytes>> result;  // guarded by mutex_
    send(std::move(payload), Pending{onProgress, [this, &result](Expected<Bytes> reply) {
                                         {
                                             std::lock_guard lock(mutex_);
                                             result.emplace(std::move(reply));
                                         }
                                         // Another thread may have read this reply while the
                                         // caller sleeps in readUntil(), so the caller has to be
                                         // woken to test its result again.
                                         turnFreed_.notify_all();
                                     }});
    // Returns at once when send() has already failed the call. Staying here until the result is
    // set also keeps it alive for the completion, which refers to this stack frame.
    readUntil([&result] { return result.has_value(); });
    std::lock_guard lock(mutex_);
    return std::move(*result);
}

void Client::callAsync(Bytes payload, ProgressHandler onProgress, CompletionHandler onCompletion) {
    if (auto started = startReader(); !started) {
        onCompletion(unexpected(started.error()));
        return;
    }
    send(std::move(payload), Pending{std::move(onProgress), std::move(onCompletion)});
}

void Client::send(Bytes payload, Pending pending) {
    std::uint64_t callId = 0;
    {
        std::unique_lock lock(mutex_);
        if (lost_) {
            Error reason = lostReason_;
            // The completion that call() registers locks mutex_ itself, so running it with the
            // lock held would deadlock.
            lock.unlock();
            pending.onCompletion(unexpected(std::move(reason)));
            return;
        }
        callId = nextCallId_++;
        // Registered before sending: the reply may arrive before write() returns.
        pending_.emplace(callId, std::make_shared<Pending>(std::move(pending)));
    }
    auto sent = channel_.write(Frame{FrameType::call, callId, std::move(payload)});
    if (sent) return;
    // A reader may already have ended it with the connection's loss.
    if (auto unsent = findPending(callId, true)) unsent->onCompletion(unexpected(sent.error()));
}

Status Client::startReader() {
    std::lock_guard lock(mutex_);
    // A lost connection counts as success here: send() then completes the call with lostReason_,
    // and no thread is needed.
    if (reader_.joinable() || lost_) return {};
    try {
        reader_ = std::thread([this] { readUntil([this] { return lost_; }); });
    } catch (const std::system_error& error) {
        return failure(std::string("cannot start the connection's reader: ") + error.what());
    }
    return {};
}

void Client::readUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    while (!done()) {
        if (reading_) {
            turnFreed_.wait(lock);
            continue;
        }
        reading_ = true;
        // The read may block for long; without the lock held, other threads can go on registering
        // and sending calls.
        lock.unlock();
        readOne();
        lock.lock();
        reading_ = false;
        // All are woken, not one: a single woken thread might find its own call done and leave,
        // and nobody would take the turn.
        turnFreed_.notify_all();
    }
}

void Client::readOne() {
    auto frame = channel_.read();
    auto fault = [&]() -> std::optional<Error> {
        if (!frame) return Error{"the connection to the service was lost: " + frame.error().message,
                                 frame.error().systemCode};
        if (!*frame) return Error{"the service closed the connection"};
        Frame& received = **frame;
        auto lostBy = [](const std::string& why) { return Error{"the connection to the service was lost: " + why}; };
        if (received.type == FrameType::call) return lostBy("the service sent a call");
        const bool isReply = received.type == FrameType::reply;
        // A reply removes its entry while progress leaves it, so a call can have many progress
        // frames but one reply.
        auto pending = findPending(received.callId, isReply);
        if (!pending)
            return lostBy("the service answered call " + std::to_string(received.callId) + ", which is not pending");
        if (isReply) {
            pending->onCompletion(std::move(received.payload));
        } else if (pending->onProgress) {
            pending->onProgress(received.payload);
        }
        return std::nullopt;
    }();
    if (!fault) return;
    // Shut down before the callbacks run, so that they already see isConnected() as false.
    channel_.shutdown();
    endAllPending(*fault);
}

std::shared_ptr<Client::Pending> Client::findPending(std::uint64_t callId, bool remove) {
    std::lock_guard lock(mutex_);
    auto entry = pending_.find(callId);
    if (entry == pending_.end()) return nullptr;
    // This shared reference keeps the callbacks alive while they run, even if another thread
    // removes the entry meanwhile.
    auto pending = entry->second;
    if (remove) pending_.erase(entry);
    return pending;
}

void Client::endAllPending(const Error& reason) {
    std::map<std::uint64_t, std::shared_ptr<Pending>> ended;
    {
        std::lock_guard lock(mutex_);
        // The first reason stays for later calls. Once lost_ is set, send() registers nothing
        // more, so pending_ stays empty after the swap.
        if (!lost_) {
            lost_ = true;
            lostReason_ = reason;
        }
        ended.swap(pending_);
    }
    turnFreed_.notify_all();
    for (auto& [callId, pending] : ended) pending->onCompletion(unexpected(reason));
}

}  // namespace velmar::ipc
