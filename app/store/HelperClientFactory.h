#pragma once

#include <memory>

#include "app/helperclient/HelperClient.h"
#include "platform/system/SystemPaths.h"

namespace velmar::app {

// The application's one daemon client: the installation check and the socket of the
// system root's daemon, the 120-second time-out, a new operation identifier for every
// request, starting at the newest protocol version. The client owns its transport.
std::shared_ptr<HelperClient> makeDefaultHelperClient(const SystemPaths& paths);

}  // namespace velmar::app
