#pragma once

#include <memory>

#include "app/helperclient/HelperClient.h"
#include "app/store/HelperReadiness.h"
#include "app/store/LaunchServices.h"
#include "platform/system/SystemPaths.h"

namespace velmar::app {

// The application's one daemon client: the installation check and the socket of the
// system root's daemon, the 120-second time-out, a new operation identifier for every
// request, starting at the newest protocol version. The client owns its transport.
std::shared_ptr<HelperClient> makeDefaultHelperClient(const SystemPaths& paths);

// The requests the store's readiness makes, through `client`, which they keep alive.
HelperRequests helperRequestsThrough(std::shared_ptr<HelperClient> client);
HelperCloneLaunchRequest cloneLaunchRequestThrough(std::shared_ptr<HelperClient> client);

}  // namespace velmar::app
