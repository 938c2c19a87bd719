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

HelperRequests helperRequestsThrough(std::shared_ptr<HelperClient> client) {
    return HelperRequests(
        [client] { return client->status(); },
        [client](protocol::InventoryRequest request) { return client->inventory(std::move(request)); });
}

HelperCloneLaunchRequest cloneLaunchRequestThrough(std::shared_ptr<HelperClient> client) {
    return [client](protocol::LaunchCloneRequest request) { return client->launchClone(std::move(request)); };
}

}  // namespace velmar::app
