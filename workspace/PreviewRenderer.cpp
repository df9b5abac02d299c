/*
 * Renders on one worker thread, started in the constructor. The thread waits on wake_ for a
 * pending job and takes it together with any recycled bitmap. It copies the source into that
 * bitmap, runs the single action over it through a one-entry script, and hands the result to
 * done_. mutex_ guards pending_, spare_, busy_ and stop_, and idle_ is signalled after each job
 * and at stop so that WaitIdle can return.
 */
#include "workspace/PreviewRenderer.h"

#include "script/uScript.h"

namespace pv {

TPreviewRenderer::TPreviewRenderer(TDone done) : done_(std::move(done)) {
    // thread_ is declared last, so every other member is already built before Loop can touch it.
    thread_ = std::thread([this] { Loop(); });
}

TPreviewRenderer::~TPreviewRenderer() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // Dropping the waiting job leaves the loop only stop_ to see; a job already taken still
        // runs to its end, done_ included, before join returns.
        pending_.reset();
    }
    wake_.notify_all();
    thread_.join();
}

void TPreviewRenderer::Submit(std::uint64_t generation, std::shared_ptr<const TBitmap32> source,
                              std::unique_ptr<TParam> action) {
    auto job = std::make_unique<TJob>();
    job->generation = generation;
    job->source = std::move(source);
    job->action = std::move(action);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_ = std::move(job);
    }
    wake_.notify_one();
}

void TPreviewRenderer::Recycle(std::shared_ptr<TBitmap32> spare) {
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_ = std::move(spare);
}

void TPreviewRenderer::WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !pending_ && !busy_; });
}

void TPreviewRenderer::Loop() {
    TBitmap32 scratch;
    for (;;) {
        std::unique_ptr<TJob> job;
        std::shared_ptr<TBitmap32> result;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || pending_; });
            if (stop_) {
                busy_ = false;
                idle_.notify_all();
                return;
            }
            job = std::move(pending_);
            // Taking spare_ empties it, so a recycled bitmap serves one result only; without one,
            // a new bitmap is made below.
            result = std::move(spare_);
            busy_ = true;
        }
        if (!result) result = std::make_shared<TBitmap32>();
        if (job->source && job->action && result->Assign(*job->source)) {
            TScript once;
            once.Add(std::move(job->action));
            once.RunAction(*result, *result, 0, &scratch);
        } else {
            result.reset();  // nothing to show rather than a wrong picture
        }
        done_(job->generation, std::move(result));
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        idle_.notify_all();
    }
}

}  // namespace pv
