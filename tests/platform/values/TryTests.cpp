// The try macros: the value passes on, an error leaves the function converted to its error
// type, and nothing after the failed step runs; in plain functions and in coroutines.
#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/values/Try.h"

namespace velmar {
namespace {

// A coroutine that runs to its end at once and keeps its result; awaiting it gives that.
template <class T>
class Eager {
public:
    // The promise lives in the coroutine's frame and holds the result there until result() takes
    // it.
    struct promise_type {
        std::optional<T> result;
        Eager get_return_object() { return Eager(std::coroutine_handle<promise_type>::from_promise(*this)); }
        // Not suspending here runs the body within the call itself, so the result is there when
        // the caller gets the Eager.
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Suspending at the end keeps the frame, and the result in it, until the destructor
        // destroys it. Without this the frame would be gone before result() reads it.
        std::suspend_always final_suspend() noexcept { return {}; }
        template <class U>
        void return_value(U&& value) {
            // Builds T from whatever was returned, so co_return failure("refused") can become an
            // Expected.
            result.emplace(std::forward<U>(value));
        }
        void unhandled_exception() { std::terminate(); }
    };

    explicit Eager(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    // Empties the other handle, so that only one of the two objects destroys the frame.
    Eager(Eager&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    ~Eager() {
        if (handle_) handle_.destroy();
    }

    // Moves the value out, so it is meant to be taken once.
    T result() { return std::move(*handle_.promise().result); }
    // The body has already ended, so an awaiting coroutine goes straight to await_resume and is
    // not suspended.
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    T await_resume() { return result(); }

private:
    std::coroutine_handle<promise_type> handle_;
};

// An error type wider than Error, made from one.
struct Wider {
    // The constructor is explicit, so the macros must convert the error by construction. The
    // "wide: " prefix makes the conversion visible in the message.
    explicit Wider(Error error) : message("wide: " + error.message) {}
    std::string message;
};

Expected<int> given(bool succeeds) {
    if (succeeds) return 7;
    return failure("refused");
}
Eager<Expected<int>> awaitedGiven(bool succeeds) { co_return given(succeeds); }
Eager<Expected<void>> awaitedStatus(bool succeeds) {
    if (succeeds) co_return Expected<void>{};
    co_return failure("refused");
}

// The counter goes up after each macro that let the function go on. Success adds 7 and 7 to give
// "14" with two steps.
Expected<std::string, Wider> plain(bool succeeds, int& reached) {
    auto value = VELMAR_TRY(given(succeeds));
    ++reached;
    Expected<int> named = given(succeeds);
    // The macro takes no named result, so the move has to be written out.
    auto moved = VELMAR_TRY(std::move(named));
    ++reached;
    return std::to_string(value + moved);
}

Eager<Expected<std::string, Wider>> awaiting(bool succeeds, int& reached) {
    VELMAR_CO_TRY(const int value, co_await awaitedGiven(succeeds));
    ++reached;
    // An Expected<void> has no value to declare, hence the form of the macro without a
    // declaration.
    VELMAR_CO_TRY_STATUS(co_await awaitedStatus(succeeds));
    ++reached;
    Expected<int> named = given(succeeds);
    VELMAR_CO_TRY(int moved, std::move(named));
    ++reached;
    co_return std::to_string(value + moved);
}

struct TryCase {
    std::string name;
    std::function<Expected<std::string, Wider>(bool, int&)> run;
    int stepsOnSuccess;
};

class TryMacro : public ::testing::TestWithParam<TryCase> {};

TEST_P(TryMacro, PassesTheValueOnAndLeavesAtTheFirstError) {
    int reached = 0;
    auto succeeded = GetParam().run(true, reached);
    ASSERT_TRUE(succeeded);
    EXPECT_EQ(*succeeded, "14");
    EXPECT_EQ(reached, GetParam().stepsOnSuccess);

    reached = 0;
    auto failed = GetParam().run(false, reached);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "wide: refused");
    // All steps get the same flag, so a failing run must leave at its first macro, before the
    // counter moves.
    EXPECT_EQ(reached, 0);
}

INSTANTIATE_TEST_SUITE_P(Try, TryMacro,
                         ::testing::Values(TryCase{"inAFunction", plain, 2},
                                           TryCase{"inACoroutine",
                                                   [](bool succeeds, int& reached) {
                                                       // The temporary Eager lives until the end of this
                                                       // statement, long enough for its result to be moved
                                                       // out.
                                                       return awaiting(succeeds, reached).result();
                                                   },
                                                   3}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmar
