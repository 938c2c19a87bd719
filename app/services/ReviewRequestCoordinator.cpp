/*
 * Stops a scheduled timer, leaves its deletion to the event loop and clears the pointer.
 */
#include "app/services/ReviewRequestCoordinator.h"

namespace velmar::app {

void ReviewRequestCoordinator::cancelScheduledEvaluation() {
    if (scheduledEvaluation_) {
        scheduledEvaluation_->stop();
        scheduledEvaluation_->deleteLater();
    }
    scheduledEvaluation_ = nullptr;
}

}  // namespace velmar::app
