#pragma once

#include <memory>

#include "app/store/VelmarStore.h"

namespace velmar::app {

// The application's store on this desktop: its state file, the daemon of this system, the
// desktop's file manager, window manager and process table. The store is loaded when this
// returns.
std::unique_ptr<VelmarStore> makeDesktopStore(VelmarStore::DefaultParts parts);

}  // namespace velmar::app
