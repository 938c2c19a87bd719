#include "platform/codesign/ParallelWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velmar::codesign {

namespace {

// Set on the threads of the pool and on a caller running its own items: work started there
// stays on its thread, so nested parallel work never multiplies the threads.
thread_local bool insidePool = false;

// Workers started once and kept for the life of the process: starting threads for every
// bundle and every large file cost more than hashing a small bundle, and each new thread
// brought fresh memory to fault in and unmap again. Several callers may share it at once.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t workers) {
        for (std::size_t i = 0; i < workers; ++i) std::thread([this] { serve(); }).detach();
    }

    void run(std::size_t count, const std::function<void(std::size_t)>& work) {
        Job job{count, &work};
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(&job);
        }
        wake_.notify_all();
        const bool wasInside = insidePool;
        insidePool = true;
        const std::size_t ran = runItems(job);
        insidePool = wasInside;
        std::unique_lock lock(mutex_);
        job.finished += ran;
        retire(job);
        // Workers still running an item hold the job; it lives on this stack until they let go.
        finished_.wait(lock, [&] { return job.finished == job.count && job.holders == 0; });
    }

private:
    struct Job {
        std::size_t count;
        const std::function<void(std::size_t)>* work;
        std::atomic<std::size_t> next{0};
        std::size_t finished = 0;  // guarded by mutex_
        std::size_t holders = 0;   // workers inside runItems, guarded by mutex_
    };

    static std::size_t runItems(Job& job) {
        std::size_t ran = 0;
        for (std::size_t index = job.next++; index < job.count; index = job.next++) {
            (*job.work)(index);
            ++ran;
        }
        return ran;
    }

    // Every item is handed out: no further worker may pick the job up. Called locked.
    void retire(Job& job) {
        auto found = std::find(jobs_.begin(), jobs_.end(), &job);
        if (found != jobs_.end()) jobs_.erase(found);
    }

    [[noreturn]] void serve() {
        insidePool = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !jobs_.empty(); });
            Job& job = *jobs_.front();
            ++job.holders;
            lock.unlock();
            const std::size_t ran = runItems(job);
            lock.lock();
            job.finished += ran;
            --job.holders;
            retire(job);
            if (job.finished == job.count && job.holders == 0) finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Job*> jobs_;
};

std::size_t coreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

WorkerPool& sharedPool() {
    // Never destroyed: its detached workers wait on it until the process ends.
    static WorkerPool* pool = new WorkerPool(coreCount() - 1);
    return *pool;
}

}  // namespace

void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count <= 1 || coreCount() <= 1 || insidePool) {
        for (std::size_t index = 0; index < count; ++index) work(index);
        return;
    }
    sharedPool().run(count, work);
}

}  // namespace velmar::codesign
