#pragma once

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

#include "app/store/CloneStore.h"

namespace velmar::app {

// One plan's deletion while it runs: every caller that asks for the plan meanwhile waits
// here and receives the same outcome. Main thread only.
class CloneDeletionExecution {
public:
    using Outcome = Expected<void, CloneStore::CloneDeletionError>;

    // Wakes the waiters, in the order they came, before returning.
    void finish(Outcome outcome) {
        outcome_ = std::move(outcome);
        for (auto waiter : std::exchange(waiters_, {})) waiter.resume();
    }

    CloneDeletionExecution() = default;
    CloneDeletionExecution(const CloneDeletionExecution&) = delete;
    CloneDeletionExecution& operator=(const CloneDeletionExecution&) = delete;

    // To be awaited. The awaiter refers to this object: a copy of it would never be finished.
    auto outcome() {
        struct Awaiter {
            CloneDeletionExecution& execution;
            bool await_ready() const noexcept { return execution.outcome_.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) { execution.waiters_.push_back(waiter); }
            Outcome await_resume() const { return *execution.outcome_; }
        };
        return Awaiter{*this};
    }

private:
    std::optional<Outcome> outcome_;
    std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace velmar::app
