#pragma once

#include <QSettings>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/services/ReviewCampaign.h"

namespace velmar::app {

// What the campaign remembers between launches.
struct ReviewCampaignState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr std::size_t attemptLimit = 3;

    int schemaVersion = currentSchemaVersion;
    bool isArmed = false;                     // a qualifying success happened since the last request
    std::optional<Timestamp> qualifiedAt{};   // that success; none while not armed
    std::vector<Timestamp> attemptDates{};    // earlier requests, oldest first

    bool operator==(const ReviewCampaignState&) const = default;

    // Whether a stored state could have come from the campaign by `now`.
    bool isConsistent(Timestamp now) const;
};

// Settings key of the stored state (JSON, dates as seconds since 2001).
inline constexpr char reviewCampaignStateKey[] = "reviewCampaign.state.v1";

// Keeps the campaign in the settings: each successful launch arms it, unless the user was
// asked three times within a year.
class ReviewCampaignService final : public ReviewCampaignServing {
public:
    using Clock = std::function<Timestamp()>;

    // Loads the stored state at once; a state that does not hold up is removed.
    explicit ReviewCampaignService(std::shared_ptr<QSettings> defaults, Clock now = &Timestamp::now);

    void recordSuccessfulCloneLaunch(ReviewCloneKind kind, Timestamp moment) override;
    const ReviewCampaignState& state() const { return state_; }

private:
    void loadState();
    void pruneAttempts(Timestamp now);
    void saveState();

    std::shared_ptr<QSettings> defaults_;
    Clock now_;
    ReviewCampaignState state_;
};

}  // namespace velmar::app
