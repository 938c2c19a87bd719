#pragma once

// What the store's test drivers share: lines flushed as they are printed, so that a test
// reads them from a driver it stopped as well, and a first run that finds no applications.
#include <cstdio>
#include <string>
#include <vector>

#include "app/store/StoreServices.h"

namespace velmar::app::driver {

inline void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct NoDiscovery final : CommonApplicationDiscovering {
    std::vector<PersistedApplicationRecord> discover(AppLanguage) override { return {}; }
};

}  // namespace velmar::app::driver
