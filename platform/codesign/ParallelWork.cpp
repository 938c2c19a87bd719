#include "platform/codesign/ParallelWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velmar::codesign {

namespace {

// Read once: the count comes from a file in /sys, and it is wanted for every read hashed.
std::size_t coreCount() {
    static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

struct Job {
    std::size_t count;
    const std::function<void(std::size_t)>* work;
    std::atomic<std::size_t> next{0};
    std::uint64_t expectedBytes = 0;
    std::atomic<std::uint64_t> bytes{0};  // reported hashed so far
    std::atomic<std::size_t> helpersWanted{0};
    std::size_t finished = 0;  // guarded by the pool's mutex
    std::size_t holders = 0;   // helpers inside runItems, guarded by the pool's mutex
};

// Set on the threads of the pool and on a caller running its own items: work started there
// stays on its thread, so nested parallel work never multiplies the threads.
thread_local bool insidePool = false;
// The job whose item this thread runs, for the bytes it reports.
thread_local Job* currentJob = nullptr;

std::size_t helpersFor(std::uint64_t bytes) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(coreCount() - 1, bytes / bytesPerWorker));
}

// Helpers started when first wanted and kept for the life of the process: starting threads
// for every bundle and every large file cost more than hashing a small bundle, and each new
// thread brought fresh memory to fault in and unmap again. Several callers may share it.
class WorkerPool {
public:
    void run(Job& job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(&job);
            startHelpers(job.helpersWanted);
        }
        wake_.notify_all();
        const bool wasInside = insidePool;
        insidePool = true;
        const std::size_t ran = runItems(job);
        insidePool = wasInside;
        std::unique_lock lock(mutex_);
        job.finished += ran;
        retire(job);
        // Helpers still running an item hold the job; it lives on this stack until they let go.
        finished_.wait(lock, [&] { return job.finished == job.count && job.holders == 0; });
    }

    // A job proved larger: more helpers may take it.
    void grow(std::size_t wanted) {
        {
            std::lock_guard lock(mutex_);
            startHelpers(wanted);
        }
        wake_.notify_all();
    }

    static std::size_t runItems(Job& job) {
        Job* const outer = currentJob;
        currentJob = &job;
        std::size_t ran = 0;
        for (std::size_t index = job.next++; index < job.count; index = job.next++) {
            (*job.work)(index);
            ++ran;
        }
        currentJob = outer;
        return ran;
    }

private:
    // Called locked.
    void startHelpers(std::size_t wanted) {
        for (; started_ < wanted; ++started_) std::thread([this] { serve(); }).detach();
    }

    // Every item is handed out: no further helper may pick the job up. Called locked.
    void retire(Job& job) {
        auto found = std::find(jobs_.begin(), jobs_.end(), &job);
        if (found != jobs_.end()) jobs_.erase(found);
    }

    // A job that wants another helper. Called locked.
    Job* jobToJoin() {
        for (Job* job : jobs_)
            if (job->holders < job->helpersWanted && job->next < job->count) return job;
        return nullptr;
    }

    [[noreturn]] void serve() {
        insidePool = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            Job* found = nullptr;
            wake_.wait(lock, [&] { return (found = jobToJoin()) != nullptr; });
            Job& job = *found;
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
    std::size_t started_ = 0;  // guarded by mutex_
};

WorkerPool& sharedPool() {
    // Never destroyed: its detached helpers wait on it until the process ends.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

}  // namespace

void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work, std::uint64_t expectedBytes) {
    if (count <= 1 || coreCount() <= 1 || insidePool) {
        for (std::size_t index = 0; index < count; ++index) work(index);
        return;
    }
    Job job{count, &work};
    job.expectedBytes = expectedBytes;
    // Never more helpers than items the caller leaves them.
    job.helpersWanted = std::min(count - 1, helpersFor(expectedBytes));
    sharedPool().run(job);
}

void noteBytesHashed(std::uint64_t bytes) {
    Job* job = currentJob;
    if (!job) return;
    const std::size_t wanted = std::min(job->count - 1, helpersFor(std::max(job->expectedBytes, job->bytes += bytes)));
    std::size_t current = job->helpersWanted;
    while (wanted > current) {
        if (job->helpersWanted.compare_exchange_weak(current, wanted)) {
            sharedPool().grow(wanted);
            return;
        }
    }
}

}  // namespace velmar::codesign
