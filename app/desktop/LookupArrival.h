#pragma once

#include <QTimer>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace velmar::app {

// A value that one of the website lookup's callbacks gives once, and the one coroutine that
// waits for it. The callbacks and the wait share only this state, never the waiting
// coroutine's frame: a later delivery is ignored, and the waiting coroutine is resumed once,
// from the event loop, never inside the callback that delivered. Main thread only.
template <class T>
class LookupArrival {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    LookupArrival() : state_(std::make_shared<State>()) {}

    bool hasArrived() const { return state_->value.has_value(); }

    void deliver(T value) const {
        if (state_->value) return;
        state_->value.emplace(std::move(value));
        if (!state_->waiter) return;
        QTimer::singleShot(0, [state = state_] {
            if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
        });
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
        T await_resume() { return std::move(*state->value); }
    };
    Awaiter operator co_await() const { return {state_}; }

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmar::app
