#pragma once

#include <functional>
#include <future>

#include "helper/shared/EngineResult.h"

namespace velmar::helper {

// A check run on its own thread while the steps after it go on with what it does not read.
// Whoever relies on its answer waits for it first, and so does whoever would remove what it
// reads; an unwaited check is waited for when this is destroyed.
class BackgroundCheck {
public:
    BackgroundCheck() = default;
    // Runs the check here when no thread can be had.
    static BackgroundCheck start(std::function<EngineResult<void>()> check);

    // The check's answer, the first time; afterwards, and when nothing was started, success.
    EngineResult<void> wait();

private:
    std::future<EngineResult<void>> answer_;
};

}  // namespace velmar::helper
