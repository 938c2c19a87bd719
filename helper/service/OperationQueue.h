#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace velmar::helper {

// A concurrent queue of work items: items run in parallel, each on a worker thread, and may
// finish in any order. Workers are made when no idle one is free (up to a limit, beyond
// which items wait for a free worker) and end after a spell of idleness, or once the queue
// is closed and drained; so an idle or closed queue holds no thread.
//
// Copies share one queue.
class OperationQueue {
public:
    using WorkItem = std::function<void()>;

    struct Options {
        std::string label;
        std::size_t maximumWorkers = 64;
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(5);
    };

    explicit OperationQueue(Options options);

    // Runs the item soon; false once the queue is closed (the item is dropped) or when no
    // worker can be made and none is running.
    bool submit(WorkItem item) const;
    // Runs the item on the queue once the delay has passed (measured on the monotonic clock).
    bool submitAfter(std::chrono::steady_clock::duration delay, WorkItem item) const;

    // Accepts nothing more; items already submitted still run, after which the workers end.
    void close() const;

    const std::string& label() const;
    // Workers that exist now (running or idle).
    std::size_t workerCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velmar::helper
