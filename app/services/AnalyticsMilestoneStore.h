#pragma once

#include <QSettings>
#include <memory>
#include <string>

#include "app/services/AnalyticsEvent.h"

namespace velmar::app {

// Milestones reached once for the life of the user's settings (the first launch of a
// clone, say), recorded in the settings store.
class AnalyticsMilestoneStore {
public:
    // The application's own settings unless another store is given.
    explicit AnalyticsMilestoneStore(std::shared_ptr<QSettings> defaults = std::make_shared<QSettings>());

    // Records the milestone and answers true the first time; false ever after.
    bool markIfFirst(const std::string& milestone);

private:
    std::shared_ptr<QSettings> defaults_;
};

// The first opening of the application, once per distribution channel. A client that
// cannot send marks nothing, so a later build that can send still reports it once.
void recordAppFirstOpened(AnalyticsClient& client, AnalyticsMilestoneStore& milestones, DistributionChannel channel);

}  // namespace velmar::app
