/*
 * Runs a thread pool fed from one deque under one mutex, and each worker hands its result to done_
 * outside the lock. Start bumps the batch id, replaces the queue and the options together, and
 * spawns the threads on the first non-empty batch. Cancel only empties the queue, and the
 * destructor sets stop_ and joins.
 */
#include "thumbs/TileWorkers.h"

#include <algorithm>

namespace pv {

TTileWorkers::TTileWorkers(int threads, TDone done)
    : threads_(std::max(threads, 1)), done_(std::move(done)) {}

// A job being made still finishes and reaches done_ before its thread sees stop_ and its join
// returns.
TTileWorkers::~TTileWorkers() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

std::uint64_t TTileWorkers::Start(const std::vector<std::string>& files,
                                  const TTileOptions& options) {
    std::uint64_t batch = 0;
    {
        std::lock_guard lock(mutex_);
        // Pre-increment, so the first batch id is 1.
        batch = ++batch_;
        options_ = options;
        jobs_.clear();
        for (std::size_t i = 0; i < files.size(); ++i)
            jobs_.push_back(TJob{batch, static_cast<int>(i), files[i]});
        if (workers_.empty() && !files.empty())
            for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { Loop(); });
    }
    wake_.notify_all();
    return batch;
}

void TTileWorkers::Cancel() {
    std::lock_guard lock(mutex_);
    jobs_.clear();
}

void TTileWorkers::Loop() {
    for (;;) {
        TJob job;
        TTileOptions options;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Read under the same lock as the job, and Start replaces the queue and the options
            // under one lock, so a job never runs with another batch's options.
            options = options_;
        }
        TResult result;
        result.Batch = job.batch;
        result.Index = job.index;
        result.Status = MakeTile(job.path, options, result.Tile);
        done_(std::move(result));
    }
}

int TileWorkerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0, and the clamp turns that into 1.
    return std::clamp(static_cast<int>(cores), 1, 8);
}

}  // namespace pv
