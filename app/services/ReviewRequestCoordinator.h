#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "app/services/ReviewCampaign.h"

namespace velmar::app {

// Decides when the application may ask for a review. Automatic requests are off in this
// application, so nothing schedules an evaluation; the host only cancels one.
class ReviewRequestCoordinator final : public QObject {
    Q_OBJECT
public:
    // The campaign is held for an evaluation; none is ever made while requests stay off.
    ReviewRequestCoordinator(std::shared_ptr<ReviewCampaignServing> campaign, bool allowsAutomaticRequests,
                             std::uint64_t delayNanoseconds, QObject* parent = nullptr)
        : QObject(parent),
          campaign_(std::move(campaign)),
          allowsAutomaticRequests_(allowsAutomaticRequests),
          delayNanoseconds_(delayNanoseconds) {}

    const std::shared_ptr<ReviewCampaignServing>& campaign() const { return campaign_; }

    bool allowsAutomaticRequests() const { return allowsAutomaticRequests_; }
    std::uint64_t delayNanoseconds() const { return delayNanoseconds_; }
    QTimer* scheduledEvaluation() const { return scheduledEvaluation_; }
    void setScheduledEvaluation(QTimer* evaluation) { scheduledEvaluation_ = evaluation; }
    // Stops a scheduled evaluation, if any, and forgets it.
    void cancelScheduledEvaluation();

private:
    std::shared_ptr<ReviewCampaignServing> campaign_;
    bool allowsAutomaticRequests_;
    std::uint64_t delayNanoseconds_;
    QPointer<QTimer> scheduledEvaluation_;
};

}  // namespace velmar::app
