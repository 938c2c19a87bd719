#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

#include "helper/shared/CommandRunning.h"
#include "platform/ipc/PeerCredentials.h"

namespace velmar::helper {

// Whether the process that connected may do what only an administrator may: remove the daemon,
// or an application someone else owns. Asked only when a request needs it.
using AdministratorConfirmation = std::function<bool()>;

// The polkit action an administrator confirms with their password.
inline constexpr char administerActionID[] = "com.ostry.velma.administer";

// The confirmation for a connected process. Being in the administrators' groups proves nothing
// by itself: any process of the user has that. So the user must be one (`isAdministratorAccount`)
// and polkit must say yes about the connected process itself ("/usr/bin/pkcheck" on the action,
// the process named by its pid, start time and user, so that a later process under the pid is
// never taken for it, the user's authentication agent allowed to ask), within two minutes. A yes
// is kept for the connection; without polkit the answer is no.
AdministratorConfirmation confirmAdministratorThroughPolkit(std::shared_ptr<const CommandRunning> runner,
                                                            const ipc::PeerCredentials& peer, gid_t groupID);

}  // namespace velmar::helper
