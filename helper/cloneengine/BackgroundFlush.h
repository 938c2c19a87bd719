#pragma once

#include <future>

#include "helper/shared/EngineResult.h"

namespace velmar::helper {

// The flush of a file just written into an open folder, run on its own thread: a flush
// commits everything the file system holds pending (another copy's files, say), and the
// steps after it need not wait for that. Whoever relies on the file being on the disk waits
// for it first; an unwaited flush is waited for when this is destroyed.
class BackgroundFlush {
public:
    BackgroundFlush() = default;
    // Opens the file now, so the flush is of the very file written, whatever takes its name.
    static EngineResult<BackgroundFlush> start(int folderFd, const char* name);

    // Succeeds at once when nothing was started.
    EngineResult<void> wait();

private:
    std::future<int> flushed_;  // 0 or the errno of the flush
    const char* name_ = "";
};

}  // namespace velmar::helper
