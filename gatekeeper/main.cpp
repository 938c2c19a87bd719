/*
 * Entry point: hands the arguments to launcherMain and returns its result.
 */
#include "gatekeeper/Gatekeeper.h"

int main(int argc, char** argv) { return velmar::gatekeeper::launcherMain(argc, argv); }
