#pragma once

#include <QTest>
#include <qcoro/qcorotask.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace velmar::app::testing {

// Runs the task to its end on this thread's event loop. A task that has not ended within the
// bound fails the test at once: nothing after it could be trusted.
template <class T>
T awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    auto result = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result) -> QCoro::Task<> {
        result->emplace(co_await std::move(task));
    }(std::move(task), result);
    if (!QTest::qWaitFor([&] { return result->has_value(); }, static_cast<int>(bound.count()))) {
        std::fprintf(stderr, "a task did not end within %lld ms\n", static_cast<long long>(bound.count()));
        std::abort();
    }
    return std::move(**result);
}

inline void awaitWithin(QCoro::Task<> task, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    auto ended = std::make_shared<bool>(false);
    [](QCoro::Task<> task, std::shared_ptr<bool> ended) -> QCoro::Task<> {
        co_await std::move(task);
        *ended = true;
    }(std::move(task), ended);
    if (!QTest::qWaitFor([&] { return *ended; }, static_cast<int>(bound.count()))) {
        std::fprintf(stderr, "a task did not end within %lld ms\n", static_cast<long long>(bound.count()));
        std::abort();
    }
}

}  // namespace velmar::app::testing
