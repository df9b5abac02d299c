// TPreviewRenderer: renders tool previews on a thread of its own, so that the
// window stays responsive while a large picture is processed.
//
// A request is one action (a copy of a tool's parameter object) to run over a
// shared, read-only copy of the working copy. Only the latest request waits:
// a new one replaces a request that has not started. Each finished picture is
// handed to `done` on the renderer's thread, with the request's generation;
// the owner passes it on to the GUI thread and drops results of an old
// generation. The action is run by the same script code as a commit, so a
// preview is exactly the picture a commit gives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "imaging/Bitmap32.h"

namespace pv {

class TParam;

class TPreviewRenderer {
public:
    using TDone = std::function<void(std::uint64_t generation, std::shared_ptr<TBitmap32> result)>;

    explicit TPreviewRenderer(TDone done);
    // Waits for the request being rendered, drops a waiting one.
    ~TPreviewRenderer();
    TPreviewRenderer(const TPreviewRenderer&) = delete;
    TPreviewRenderer& operator=(const TPreviewRenderer&) = delete;

    void Submit(std::uint64_t generation, std::shared_ptr<const TBitmap32> source,
                std::unique_ptr<TParam> action);
    // Blocks until nothing waits and nothing is being rendered.
    void WaitIdle();
    // Gives a picture that is no longer needed back for the next result, so
    // that its memory is reused instead of mapped and touched afresh.
    void Recycle(std::shared_ptr<TBitmap32> spare);

private:
    struct TJob {
        std::uint64_t generation = 0;
        std::shared_ptr<const TBitmap32> source;
        std::unique_ptr<TParam> action;
    };
    void Loop();

    TDone done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::unique_ptr<TJob> pending_;
    std::shared_ptr<TBitmap32> spare_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace pv
