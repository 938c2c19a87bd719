/*
 * Runs a listener inside the test process on the gatekeeper service name below a test's system
 * root, and keeps a record of what reaches it. The accept callback notes the peer and hands out a
 * Serving, which stores the payload and then replies or holds the responder back. The service
 * object, the callback and each Serving share one State through shared pointers. Its mutex guards
 * the records, so a test may read them while calls are still being served.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "gatekeeper/GatekeeperClient.h"
#include "platform/ipc/ConnectionServing.h"
#include "platform/ipc/Listener.h"
#include "platform/system/SystemPaths.h"

namespace velmar::gatekeeper::testing {

// Stands in for the daemon's launcher service on the socket of a system root: answers
// every call with canned bytes, never answers, or refuses connections outright.
class FakeLauncherService {
public:
    enum class Behaviour { reply, neverReply, refuseConnection };

    FakeLauncherService(const SystemPaths& paths, Bytes reply, Behaviour behaviour = Behaviour::reply)
        : state_(std::make_shared<State>()) {
        state_->reply = std::move(reply);
        state_->behaviour = behaviour;
        // The callback captures the shared State and not this, so its use of the records does not
        // depend on the address or lifetime of the service object.
        auto listener = ipc::Listener::start(
            paths, gatekeeperServiceName,
            [state = state_](const ipc::PeerCredentials& peer) -> std::shared_ptr<ipc::ConnectionServing> {
                std::lock_guard lock(state->mutex);
                // Recorded before the refusal below, so peers() also counts connections that were
                // turned away.
                state->peers.push_back(peer);
                if (state->behaviour == Behaviour::refuseConnection) return nullptr;
                return std::make_shared<Serving>(state);
            });
        if (listener) listener_ = std::move(*listener);
    }

    ~FakeLauncherService() {
        if (listener_) listener_->stop();
    }

    bool isListening() const { return listener_ != nullptr; }

    std::vector<Bytes> requests() const {
        std::lock_guard lock(state_->mutex);
        return state_->requests;
    }
    std::vector<ipc::PeerCredentials> peers() const {
        std::lock_guard lock(state_->mutex);
        return state_->peers;
    }

private:
    struct State {
        std::mutex mutex;
        Bytes reply;
        Behaviour behaviour = Behaviour::reply;
        std::vector<Bytes> requests;
        std::vector<ipc::PeerCredentials> peers;
        // Holding the responders here keeps them from being destroyed when serveCall returns, so a
        // call under neverReply stays open without an answer.
        std::vector<ipc::Responder> unanswered;
    };

    class Serving final : public ipc::ConnectionServing {
    public:
        explicit Serving(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void serveCall(std::uint64_t, Bytes payload, ipc::Responder responder) override {
            std::lock_guard lock(state_->mutex);
            state_->requests.push_back(std::move(payload));
            if (state_->behaviour == Behaviour::neverReply)
                state_->unanswered.push_back(std::move(responder));
            else
                responder.reply(state_->reply);
        }

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_;
    std::unique_ptr<ipc::Listener> listener_;
};

}  // namespace velmar::gatekeeper::testing
