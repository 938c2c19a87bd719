/*
 * Keeps the review campaign's state as compact JSON under one settings key. Construction loads it:
 * the text is decoded, its version compared and its contents checked against the clock, and a
 * state that fails a step is removed, so the default state stands. Each recorded launch then drops
 * expired attempts, arms or disarms the campaign and writes the whole state back.
 */
#include "app/services/ReviewCampaignService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace velmar::app {
namespace {

// 31,536,000 seconds; leap days are not counted.
constexpr double attemptLifetimeSeconds = 365 * 86'400.0;

// Judges only shape and types and ignores unknown keys; `loadState` checks the version and the
// consistency of the result.
std::optional<ReviewCampaignState> decodeState(const QByteArray& data) {
    QJsonParseError error{};
    auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    auto object = document.object();
    auto version = object.value(QLatin1String("schemaVersion"));
    auto armed = object.value(QLatin1String("isArmed"));
    auto attempts = object.value(QLatin1String("attemptDates"));
    if (!version.isDouble() || !armed.isBool() || !attempts.isArray()) return std::nullopt;
    ReviewCampaignState state;
    // A number that is not whole gives -1 here: 1.5 becomes -1, differs from 1.5 on the next line
    // and is refused.
    state.schemaVersion = version.toInt(-1);
    if (state.schemaVersion != version.toDouble()) return std::nullopt;
    state.isArmed = armed.toBool();
    // The key may be missing, but a null under it counts as malformed.
    if (object.contains(QLatin1String("qualifiedAt"))) {
        auto qualifiedAt = object.value(QLatin1String("qualifiedAt"));
        if (!qualifiedAt.isDouble()) return std::nullopt;
        state.qualifiedAt = Timestamp{qualifiedAt.toDouble()};
    }
    for (const auto& attempt : attempts.toArray()) {
        if (!attempt.isDouble()) return std::nullopt;
        state.attemptDates.push_back(Timestamp{attempt.toDouble()});
    }
    return state;
}

QByteArray encodeState(const ReviewCampaignState& state) {
    QJsonArray attempts;
    for (auto attempt : state.attemptDates) attempts.append(attempt.secondsSinceReferenceDate);
    QJsonObject object{
        {QStringLiteral("schemaVersion"), state.schemaVersion},
        {QStringLiteral("isArmed"), state.isArmed},
        {QStringLiteral("attemptDates"), attempts},
    };
    // Left out when unset, since `decodeState` refuses a null.
    if (state.qualifiedAt) object.insert(QStringLiteral("qualifiedAt"), state.qualifiedAt->secondsSinceReferenceDate);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

// Equal attempt dates, and dates equal to `now`, pass. An armed state needs its qualifying date
// and fewer than three attempts; an unarmed one must carry no date.
bool ReviewCampaignState::isConsistent(Timestamp now) const {
    if (attemptDates.size() > attemptLimit) return false;
    if (std::any_of(attemptDates.begin(), attemptDates.end(), [now](Timestamp attempt) { return attempt > now; }))
        return false;
    if (!std::is_sorted(attemptDates.begin(), attemptDates.end())) return false;
    if (qualifiedAt && *qualifiedAt > now) return false;
    if (isArmed) return qualifiedAt && attemptDates.size() < attemptLimit;
    return !qualifiedAt;
}

ReviewCampaignService::ReviewCampaignService(std::shared_ptr<QSettings> defaults, Clock now)
    : defaults_(std::move(defaults)), now_(std::move(now)) {
    loadState();
}

void ReviewCampaignService::loadState() {
    auto stored = defaults_->value(QLatin1String(reviewCampaignStateKey));
    if (!stored.isValid()) return;
    auto state = decodeState(stored.toByteArray());
    if (state && state->schemaVersion == ReviewCampaignState::currentSchemaVersion && state->isConsistent(now_())) {
        state_ = std::move(*state);
        return;
    }
    // A state from a broken write or a clock set back: start again, quietly.
    defaults_->remove(QLatin1String(reviewCampaignStateKey));
}

void ReviewCampaignService::pruneAttempts(Timestamp now) {
    // An attempt exactly 365 days old is dropped; one dated after `now` has a negative age and
    // stays.
    std::erase_if(state_.attemptDates, [now](Timestamp attempt) {
        return !(now.secondsSinceReferenceDate - attempt.secondsSinceReferenceDate < attemptLifetimeSeconds);
    });
    if (state_.attemptDates.size() >= ReviewCampaignState::attemptLimit) {
        state_.isArmed = false;
        state_.qualifiedAt.reset();
    }
}

// Expiry is measured from `moment`, not from the clock. With two attempts left the launch still
// arms, and its date replaces the earlier one; with three it disarms, as `isConsistent` would
// refuse an armed state at the next load.
void ReviewCampaignService::recordSuccessfulCloneLaunch(ReviewCloneKind, Timestamp moment) {
    pruneAttempts(moment);
    if (state_.attemptDates.size() > 2) {
        state_.isArmed = false;
        state_.qualifiedAt.reset();
    } else {
        state_.isArmed = true;
        state_.qualifiedAt = moment;
    }
    saveState();
}

void ReviewCampaignService::saveState() {
    defaults_->setValue(QLatin1String(reviewCampaignStateKey), encodeState(state_));
    // Writes out now instead of waiting for the event loop.
    defaults_->sync();
}

}  // namespace velmar::app
