#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/values/Timestamp.h"
#include "platform/values/Uuid.h"

// Plans kept in memory between an inspection and its execution, filed under the numeric id
// of the user who made them. Every plan lives a fixed time on the wall clock; expired plans
// are dropped whenever the registry is used, and a user keeps only the latest few. Each operation holds the registry's lock for
// exactly its own length; the registry is never used while another registry's lock is held.
namespace velmar::helper {

enum class PlanLookupOutcome { found, expired, missing };

template <class Plan>
struct PlanLookupResult {
    PlanLookupOutcome outcome = PlanLookupOutcome::missing;
    std::optional<Plan> plan;  // a copy of the plan when found
};

// What a plan needs besides its own contents: the inspection builds the rest.
struct PlanStamp {
    Uuid planID;
    Timestamp createdAt;
    Timestamp expiresAt;
};

// `Plan` carries `expiresAt`, a `Timestamp`.
template <class Plan>
class PlanRegistry {
public:
    using Clock = std::function<Timestamp()>;
    static constexpr double defaultExpirationInterval = 300;
    // Plans one user keeps at once: a new one takes the place of the oldest. A client works
    // on one inspection at a time; the few are for a second window or a retry.
    static constexpr std::size_t maximumPlansPerUser = 4;

    explicit PlanRegistry(Clock now = Timestamp::now, double expirationInterval = defaultExpirationInterval)
        : now_(std::move(now)), expirationInterval_(expirationInterval) {}
    PlanRegistry(const PlanRegistry&) = delete;
    PlanRegistry& operator=(const PlanRegistry&) = delete;

    double expirationInterval() const { return expirationInterval_; }

    // Reads the clock once, drops expired plans, and stores the plan `make` builds from a new
    // random identifier and its times under the user, dropping the user's oldest plan when
    // the user already keeps `maximumPlansPerUser`. Gives the stored plan.
    Plan registerPlan(std::uint32_t userID, const std::function<Plan(const PlanStamp&)>& make) {
        std::lock_guard guard(lock_);
        const Timestamp t = now_();
        removeExpiredPlans(t);
        PlanStamp stamp{Uuid::random(), t, Timestamp{t.secondsSinceReferenceDate + expirationInterval_}};
        Plan plan = make(stamp);
        auto& plans = plansByUser_[userID];
        while (plans.size() >= maximumPlansPerUser) {
            plans.erase(std::min_element(plans.begin(), plans.end(), [](const auto& a, const auto& b) {
                return a.second.sequence < b.second.sequence;
            }));
        }
        plans.insert_or_assign(stamp.planID, Entry{nextSequence_++, plan});
        return plan;
    }

    // A found plan stays registered, its expiry unchanged; an expired one is removed and
    // reported once, after which it is missing.
    PlanLookupResult<Plan> lookup(std::uint32_t userID, const Uuid& planID) {
        std::lock_guard guard(lock_);
        const Timestamp t = now_();
        PlanLookupResult<Plan> result;
        if (auto user = plansByUser_.find(userID); user != plansByUser_.end()) {
            if (auto plan = user->second.find(planID); plan != user->second.end()) {
                if (isValid(plan->second.plan, t)) {
                    result = {PlanLookupOutcome::found, plan->second.plan};
                } else {
                    user->second.erase(plan);
                    removeUserIfEmpty(userID);
                    result.outcome = PlanLookupOutcome::expired;
                }
            }
        }
        removeExpiredPlans(t);
        return result;
    }

    // Removes and gives the plan; never an expired one, since those are dropped first.
    std::optional<Plan> take(std::uint32_t userID, const Uuid& planID) {
        std::lock_guard guard(lock_);
        removeExpiredPlans(now_());
        std::optional<Plan> taken;
        if (auto user = plansByUser_.find(userID); user != plansByUser_.end()) {
            if (auto plan = user->second.find(planID); plan != user->second.end()) {
                taken = std::move(plan->second.plan);
                user->second.erase(plan);
            }
            removeUserIfEmpty(userID);
        }
        return taken;
    }

    // The users that hold plans, for diagnostics and tests.
    std::vector<std::uint32_t> userIDs() {
        std::lock_guard guard(lock_);
        std::vector<std::uint32_t> users;
        for (const auto& [user, plans] : plansByUser_) users.push_back(user);
        return users;
    }

private:
    // A plan with the order in which it was registered.
    struct Entry {
        std::uint64_t sequence = 0;
        Plan plan;
    };

    // Valid while its expiry is later than t: at the expiry itself it has expired.
    static bool isValid(const Plan& plan, Timestamp t) { return plan.expiresAt > t; }

    void removeExpiredPlans(Timestamp t) {
        for (auto user = plansByUser_.begin(); user != plansByUser_.end();) {
            std::erase_if(user->second, [t](const auto& entry) { return !isValid(entry.second.plan, t); });
            user = user->second.empty() ? plansByUser_.erase(user) : std::next(user);
        }
    }

    void removeUserIfEmpty(std::uint32_t userID) {
        if (auto user = plansByUser_.find(userID); user != plansByUser_.end() && user->second.empty())
            plansByUser_.erase(user);
    }

    Clock now_;
    double expirationInterval_;
    std::mutex lock_;
    std::map<std::uint32_t, std::map<Uuid, Entry>> plansByUser_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace velmar::helper
