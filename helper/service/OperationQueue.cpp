/*
 * Submitted items go into one deque, from which detached worker threads take them in order of
 * arrival. Submitting wakes an idle worker or starts a new one; a worker ends when it has idled
 * too long, or when the queue is closed and empty. The counters, the deque and the closed flag
 * change under the one mutex.
 */
#include "helper/service/OperationQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmar::helper {

struct OperationQueue::State : std::enable_shared_from_this<State> {
    Options options;
    mutable std::mutex mutex;
    std::condition_variable available;
    std::deque<WorkItem> items;
    std::size_t workers = 0;
    std::size_t idleWorkers = 0;
    bool closed = false;

    explicit State(Options given) : options(std::move(given)) {
        // With no worker allowed, accepted items would wait forever.
        if (options.maximumWorkers == 0) options.maximumWorkers = 1;
    }

    bool submit(WorkItem item) {
        std::unique_lock lock(mutex);
        if (closed) return false;
        items.push_back(std::move(item));
        // The new item is already counted: with one idle worker and one item still untaken, 1 > 1
        // fails and another worker is started.
        if (idleWorkers > items.size() - 1) {
            available.notify_one();
            return true;
        }
        if (workers >= options.maximumWorkers) return true;  // a busy worker takes it later
        ++workers;
        try {
            // The thread shares ownership of the state, which therefore outlives the last queue
            // object.
            std::thread([self = shared_from_this()] { self->work(); }).detach();
        } catch (const std::system_error&) {
            --workers;
            // The lock was held throughout, so the last item is still the one just added; any
            // other worker would take it later.
            if (workers == 0) {
                items.pop_back();
                return false;
            }
        }
        return true;
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idleWorkers;
            bool woken = available.wait_for(lock, options.idleTimeout, [this] { return !items.empty() || closed; });
            --idleWorkers;
            if (!woken || items.empty()) {
                // Idle too long, or closed with nothing left to do.
                --workers;
                return;
            }
            WorkItem item = std::move(items.front());
            items.pop_front();
            lock.unlock();
            // Runs unlocked, so items can overlap and may submit more.
            item();
            item = nullptr;  // whatever the item holds goes before the worker waits again
            lock.lock();
        }
    }
};

OperationQueue::OperationQueue(Options options) : state_(std::make_shared<State>(std::move(options))) {}

bool OperationQueue::submit(WorkItem item) const { return state_->submit(std::move(item)); }

bool OperationQueue::submitAfter(std::chrono::steady_clock::duration delay, WorkItem item) const {
    auto deadline = std::chrono::steady_clock::now() + delay;
    // The item occupies a worker while it sleeps. Time spent queued counts: of a 250 ms delay, 100
    // ms in the queue leaves 150.
    return state_->submit([deadline, item = std::move(item)] {
        std::this_thread::sleep_until(deadline);
        item();
    });
}

void OperationQueue::close() const {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->available.notify_all();
}

const std::string& OperationQueue::label() const { return state_->options.label; }

std::size_t OperationQueue::workerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->workers;
}

}  // namespace velmar::helper
