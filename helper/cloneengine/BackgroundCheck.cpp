/*
 * Runs a check on a new thread, or at once on the caller's when none can start, and hands its
 * answer over through a future.
 */
#include "helper/cloneengine/BackgroundCheck.h"

#include <system_error>

namespace velmar::helper {

BackgroundCheck BackgroundCheck::start(std::function<EngineResult<void>()> check) {
    BackgroundCheck started;
    try {
        started.answer_ = std::async(std::launch::async, check);  // a copy: kept should no thread start
    } catch (const std::system_error&) {
        std::promise<EngineResult<void>> answered;
        answered.set_value(check());
        started.answer_ = answered.get_future();
    }
    return started;
}

EngineResult<void> BackgroundCheck::wait() {
    // get() leaves the future invalid, so a second call must stop here.
    if (!answer_.valid()) return {};
    return answer_.get();
}

}  // namespace velmar::helper
