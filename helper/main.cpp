// The privileged daemon. It listens on its two Mach services; for now every call gets an
// empty reply.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/Listener.h"
#include "platform/system/SystemPaths.h"

namespace {

using namespace velmar;

constexpr std::string_view helperServiceName = "com.ostry.velma.helper";
constexpr std::string_view gatekeeperServiceName = "com.ostry.velma.gatekeeper";

void log(const std::string& message) { std::fprintf(stderr, "VelmarHelper: %s\n", message.c_str()); }

class EmptyReplyService final : public ipc::ConnectionServing {
public:
    void serveCall(std::uint64_t, Bytes, ipc::Responder responder) override { responder.reply({}); }
};

std::shared_ptr<ipc::ConnectionServing> acceptCaller(const ipc::PeerCredentials& peer) {
    if (peer.uid == 0) {
        log("refused a connection from a root process (pid " + std::to_string(peer.pid) + ")");
        return nullptr;
    }
    return std::make_shared<EmptyReplyService>();
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        log("must run as root");
        return 1;
    }
    // Blocked before any thread starts, so every thread inherits the mask and only the
    // sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const SystemPaths paths = SystemPaths::fromEnvironment();
    std::vector<std::unique_ptr<ipc::Listener>> listeners;
    for (auto serviceName : {helperServiceName, gatekeeperServiceName}) {
        auto listener = ipc::Listener::start(paths, serviceName, acceptCaller);
        if (!listener) {
            log("cannot listen for " + std::string(serviceName) + ": " + listener.error().message);
            return 1;
        }
        log("listening on " + (*listener)->socketPath().string());
        listeners.push_back(std::move(*listener));
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    log("stopping on signal " + std::to_string(signal));
    listeners.clear();  // closes every connection and removes the socket files
    return 0;
}
