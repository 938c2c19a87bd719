#pragma once

#include <chrono>
#include <thread>

#include "helper/applicationsync/DesktopApplicationSync.h"
#include "platform/fs/UniqueFd.h"

namespace velmar::helper {

// Runs the sync in a thread of its own: once at start, then whenever an applications folder
// (or one of its subfolders, or the folder a missing one would appear in) changes, a burst of
// changes making one sync after it has settled.
class DesktopEntryWatch {
public:
    explicit DesktopEntryWatch(DesktopApplicationSync::Options options,
                               std::chrono::milliseconds settle = std::chrono::milliseconds(500));
    ~DesktopEntryWatch();
    DesktopEntryWatch(const DesktopEntryWatch&) = delete;
    DesktopEntryWatch& operator=(const DesktopEntryWatch&) = delete;

    void start();

private:
    void watch();
    void syncOnce();

    DesktopApplicationSync::Options options_;
    std::chrono::milliseconds settle_;
    fs::UniqueFd stop_;  // an eventfd: readable once the watch is to end
    std::thread thread_;
};

}  // namespace velmar::helper
