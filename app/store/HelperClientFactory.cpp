#include "app/store/HelperClientFactory.h"

#include "app/helperclient/DefaultHelperClient.h"
#include "app/helperclient/SocketHelperTransport.h"

namespace velmar::app {
namespace {

// The client refers to its transport, so both live and die together.
struct OwningHelperClient {
    std::unique_ptr<SocketHelperTransport> transport;
    DefaultHelperClient client;

    explicit OwningHelperClient(std::unique_ptr<SocketHelperTransport> socketTransport)
        : transport(std::move(socketTransport)), client(*transport, &Uuid::random) {}
};

}  // namespace

std::shared_ptr<HelperClient> makeDefaultHelperClient(const SystemPaths& paths) {
    auto owner = std::make_shared<OwningHelperClient>(SocketHelperTransport::forSystem(paths));
    return std::shared_ptr<HelperClient>(owner, &owner->client);
}

}  // namespace velmar::app
