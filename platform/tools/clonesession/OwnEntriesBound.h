#pragma once

#include "platform/values/Expected.h"

namespace velmar::tools {

// Where the session's root side binds the clone's own entries, `open` has them bound while the
// clone's keeper starts (its bus takes as long), and tells the keeper over a socket pair whether
// they are: the keeper starts the program only once they are.

// Tells the outcome on `open`'s end, then closes it. A keeper that has gone (it handed its start
// to one already running) is not told.
void tellOwnEntriesBound(int fd, const Status& outcome);

// Waits for the outcome on the keeper's end, then closes it: a failure when the entries were not
// bound, or when the other end closed untold.
Status awaitOwnEntriesBound(int fd);

}  // namespace velmar::tools
