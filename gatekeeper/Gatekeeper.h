#pragma once

namespace velmar::gatekeeper {

// One run of the launcher: redeems the token of its command line (argument 0 included)
// with the daemon and runs the payload, giving the payload's status; without a token, or
// on any failure after it, shows the alert and gives 1. A start that succeeds uses fixed
// buffers only, never the heap.
int launcherMain(int argc, char** argv);

}  // namespace velmar::gatekeeper
