// TTileWorkers: the strip's tiles made on every core. A batch is a list of
// files; its tiles are made by a few worker threads, taken in the order of
// the list, and each finished tile is handed to `done` on the worker's
// thread with its batch and index (the owner passes it on to the GUI thread
// and puts the tiles back in order). Starting a batch drops what the last one
// had not started; a tile being made meanwhile is still handed over, with
// the old batch's id, for the owner to drop.
//
// Knows nothing of Qt: any thread may start and cancel batches.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Status.h"
#include "imaging/file/TileSource.h"

namespace pv {

class TTileWorkers {
public:
    struct TResult {
        std::uint64_t Batch = 0;
        int Index = 0;
        TTile Tile;
        TStatus Status;
    };
    using TDone = std::function<void(TResult&& result)>;

    // `threads` workers (at least one), started when the first batch comes.
    TTileWorkers(int threads, TDone done);
    // Drops the waiting work and waits for the tiles being made.
    ~TTileWorkers();
    TTileWorkers(const TTileWorkers&) = delete;
    TTileWorkers& operator=(const TTileWorkers&) = delete;

    // The id of the new batch (never 0).
    std::uint64_t Start(const std::vector<std::string>& files, const TTileOptions& options);
    // Drops the waiting work of the current batch.
    void Cancel();
    int Threads() const { return threads_; }

private:
    struct TJob {
        std::uint64_t batch;
        int index;
        std::string path;
    };
    void Loop();

    const int threads_;
    TDone done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TJob> jobs_;
    TTileOptions options_;
    std::uint64_t batch_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// Workers for this machine: one per core, at least one, at most eight (the
// decoder processes behind them are bounded too).
int TileWorkerCount();

}  // namespace pv
