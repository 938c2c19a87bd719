#pragma once

#include "platform/values/Timestamp.h"

namespace velmar::app {

enum class ReviewCloneKind { application, website };

// The campaign that may ask the user for a review after successful clone launches.
class ReviewCampaignServing {
public:
    virtual ~ReviewCampaignServing() = default;
    virtual void recordSuccessfulCloneLaunch(ReviewCloneKind kind, Timestamp moment) = 0;
};

// Never asks.
class NoOpReviewCampaignService final : public ReviewCampaignServing {
public:
    void recordSuccessfulCloneLaunch(ReviewCloneKind, Timestamp) override {}
};

}  // namespace velmar::app
