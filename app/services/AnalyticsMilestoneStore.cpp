/*
 * Keeps one flag per milestone in the settings, so that an event such as the first opening is
 * tracked once.
 */
#include "app/services/AnalyticsMilestoneStore.h"

namespace velmar::app {

AnalyticsMilestoneStore::AnalyticsMilestoneStore(std::shared_ptr<QSettings> defaults) : defaults_(std::move(defaults)) {}

bool AnalyticsMilestoneStore::markIfFirst(const std::string& milestone) {
    auto key = "Velmar.analytics.milestone.v1." + QString::fromStdString(milestone);
    if (defaults_->value(key).toBool()) return false;
    defaults_->setValue(key, true);
    // Written out at once, so that a crash soon after does not make the milestone count as first
    // again.
    defaults_->sync();
    return true;
}

void recordAppFirstOpened(AnalyticsClient& client, AnalyticsMilestoneStore& milestones, DistributionChannel channel) {
    if (!client.isEnabled()) return;
    if (milestones.markIfFirst("first-opened." + std::string(milestoneWord(channel))))
        client.track(AnalyticsAppFirstOpened{});
}

}  // namespace velmar::app
