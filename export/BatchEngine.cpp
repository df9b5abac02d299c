#include "export/BatchEngine.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/AtomicFile.h"
#include "imaging/ColourProfile.h"
#include "imaging/file/FI_Image.h"
#include "script/uScript.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Loads the source into `image` and leaves the script's result in `frame`.
// Every buffer is kept for the next image. The picture is decoded into the
// largest storage the job holds (a resize leaves the previous full-size
// picture in the scratch buffer), so that a run of same-sized photographs
// decodes into memory already touched instead of fresh pages; the loaded
// pixels are then swapped into the frame. The library's copy of the source is
// never made.
TStatus LoadAndRun(TFI_Image& image, const std::string& source, const TScript& script,
                   TBitmap32& frame, TBitmap32& scratch) {
    if (TBitmap32* target = image.Bitmap()) {
        TBitmap32& largest = frame.Capacity() >= scratch.Capacity() ? frame : scratch;
        if (largest.Capacity() > target->Capacity()) target->Swap(largest);
    }
    // Whatever the reason (the size limits, memory), a source that does not
    // load is reported as one that cannot be read.
    if (TStatus loaded = image.LoadPixelsFromFile(source); !loaded.Ok() || !image.Bitmap())
        return TStatus::Failure(TStatusCode::CannotRead, std::move(loaded.Detail));
    frame.Swap(*image.Bitmap());
    // Keep-aspect resizes write their result size back: each image gets its
    // own copy of the script so that images do not depend on one another.
    TScript copy = CopyScript(script);
    copy.Run(frame, frame, &scratch);
    return TStatus::Success();
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// One job thread's state, kept from one image to the next.
class TJobState {
public:
    void Process(const TBatchConfig& config, const TBatchItem& item, TBatchResult& r) {
        std::error_code ec;
        // A link under the output's name counts as a file there, even one
        // that points nowhere.
        if (!config.Overwrite && !item.Overwrite && fs::exists(fs::symlink_status(r.Output, ec))) {
            r.Outcome = TBatchOutcome::Left;
            r.Status = TStatus::Failure(TStatusCode::OutputExists);
            return;
        }
        r.Outcome = TBatchOutcome::Failed;
        if (!item.OutputSubdir.empty()) {
            const fs::path folder = fs::path(r.Output).parent_path();
            fs::create_directories(folder, ec);
            if (!fs::is_directory(folder, ec)) {
                r.Status = TStatus::Failure(TStatusCode::CannotWrite,
                                            "cannot create the folder " + folder.string() +
                                                (ec ? ": " + ec.message() : ""));
                return;
            }
        }
        try {
            r.Status = LoadAndRun(image_, r.Source, *script_, frame_, scratch_);
            if (!r.Status.Ok()) return;
            if (frame_.Empty()) {
                r.Status = TStatus::Failure(TStatusCode::NothingLeft);
                return;
            }
            if (config.ToSrgb && !image_.Metadata().Icc.empty()) {
                TImageMetadata metadata = image_.Metadata();
                ConvertOutputToSrgb(frame_, metadata);
                image_.SetMetadata(std::move(metadata));
            }
            if (!image_.AssignBitmap32(&frame_)) {
                r.Status = TStatus::Failure(TStatusCode::OutOfMemory);
                return;
            }
            image_.SetMetadataPolicy(config.Metadata);
            TJpegOutcome jpeg;
            // Someone who can write in the output folder may have planted a
            // link under an output's name: the link is replaced, never the
            // file it points to.
            const TReplaceLinksScope replaceLinks;
            r.Status = SaveOutput(image_, r.Output, config.Format, config.Jpeg, config.Webp, &jpeg,
                                  config.Avif);
            r.Quality = jpeg.Quality;
            r.SmallestBytes = jpeg.SmallestBytes;
            // What was dropped while reading, then what the write left out.
            r.Warnings = image_.Metadata().Warnings;
            r.Warnings.insert(r.Warnings.end(), image_.Warnings().begin(), image_.Warnings().end());
            image_.ReleaseDib();
            if (r.Status.Ok()) {
                r.Outcome = TBatchOutcome::Saved;
                r.Bytes = FileSize(r.Output);
            }
        } catch (const std::bad_alloc&) {
            image_.ReleaseImage();
            frame_.Release();
            scratch_.Release();
            r.Status = TStatus::Failure(TStatusCode::OutOfMemory);
        } catch (const std::exception& e) {
            image_.ReleaseImage();
            r.Status = TStatus::Failure(TStatusCode::CannotWrite, e.what());
        }
    }

    void SetScript(const TScript* script) { script_ = script; }

private:
    const TScript* script_ = nullptr;
    TFI_Image image_;
    TBitmap32 frame_;
    TBitmap32 scratch_;
};

}  // namespace

void ConvertOutputToSrgb(TBitmap32& pixels, TImageMetadata& metadata) {
    if (metadata.Icc.empty()) return;
    std::string warning;
    ConvertToSrgb(pixels, metadata.Icc, &warning);
    if (!warning.empty()) metadata.Warnings.push_back(warning);
    metadata.Icc = SrgbProfile();
    pixels.SetColourProfile(nullptr);
}

TStatus RenderImage(const std::string& sourcePath, const TScript& script, TBitmap32& result) {
    TFI_Image image;
    TBitmap32 scratch;
    return LoadAndRun(image, sourcePath, script, result, scratch);
}

std::string RelativeOutputPath(const TBatchItem& item, const TBatchConfig& config) {
    std::string path = OutputPath(item.OutputSubdir, item.Source, config.Suffix, config.Format);
    // OutputPath puts a slash after the folder; the output folder itself is no folder here.
    if (item.OutputSubdir.empty()) path.erase(0, 1);
    return path;
}

std::vector<TBatchResult> PlanBatchPass(const std::vector<TBatchItem>& items,
                                        const TBatchConfig& config) {
    // Two images aiming at the same file make the later one fail instead of
    // silently replacing the earlier one's result.
    std::vector<TBatchResult> planned(items.size());
    std::unordered_map<std::string, std::size_t> firstByOutput;
    for (std::size_t i = 0; i < items.size(); ++i) {
        TBatchResult& r = planned[i];
        r.Index = i;
        r.Source = items[i].Source;
        r.Output = items[i].OutputSubdir.empty()
                       ? OutputPath(config.OutputDir, items[i].Source, config.Suffix, config.Format)
                       : OutputPath(config.OutputDir + "/" + items[i].OutputSubdir, items[i].Source,
                                    config.Suffix, config.Format);
        auto [it, fresh] = firstByOutput.try_emplace(r.Output, i);
        if (!fresh) {
            r.Outcome = TBatchOutcome::Failed;
            r.Status = TStatus::Failure(TStatusCode::SameOutput);
            r.EarlierSource = items[it->second].Source;
        }
    }
    return planned;
}

TBatchSummary RunBatchPass(const std::vector<TBatchItem>& items, const TBatchConfig& config,
                           const TBatchHooks& hooks) {
    std::vector<TBatchResult> planned = PlanBatchPass(items, config);
    std::vector<bool> rejected(items.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i)
        rejected[i] = planned[i].Status.Code == TStatusCode::SameOutput;

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads =
        std::min<std::size_t>(config.Jobs > 0 ? static_cast<std::size_t>(config.Jobs) : cores,
                              std::max<std::size_t>(items.size(), 1));

    std::mutex lock;  // guards everything below and serialises the hooks
    std::vector<std::optional<TBatchResult>> finished(items.size());
    std::size_t reported = 0, done = 0, next = 0;
    TBatchSummary summary;
    const auto cancelled = [&] { return hooks.Cancel && hooks.Cancel->load(); };

    // Called with the lock held: hands out every result whose predecessors
    // are all known, in input order.
    const auto publish = [&] {
        while (reported < finished.size() && finished[reported]) {
            const TBatchResult& r = *finished[reported];
            switch (r.Outcome) {
                case TBatchOutcome::Saved:
                    ++summary.Saved;
                    summary.Bytes += r.Bytes;
                    break;
                case TBatchOutcome::Left:
                    ++summary.Left;
                    break;
                case TBatchOutcome::Failed:
                    ++summary.Failed;
                    break;
                case TBatchOutcome::Cancelled:
                    ++summary.Cancelled;
                    break;
            }
            if (hooks.OnResult) hooks.OnResult(r);
            finished[reported].reset();
            ++reported;
        }
    };

    auto work = [&] {
        TJobState state;
        for (;;) {
            std::size_t i;
            {
                std::lock_guard guard(lock);
                if (next >= items.size()) return;
                i = next++;
                // Once stopped, no image starts: the rest are reported as such.
                if (cancelled()) {
                    for (std::size_t k = i; k < items.size(); ++k) {
                        finished[k] = std::move(planned[k]);
                        finished[k]->Outcome = TBatchOutcome::Cancelled;
                        finished[k]->Status = TStatus::Failure(TStatusCode::Cancelled);
                    }
                    done += items.size() - i;
                    next = items.size();
                    publish();
                    if (hooks.OnProgress) hooks.OnProgress(done, items.size());
                    return;
                }
            }
            TBatchResult r = std::move(planned[i]);
            if (!rejected[i]) {
                const auto start = std::chrono::steady_clock::now();
                state.SetScript(items[i].Script);
                state.Process(config, items[i], r);
                r.Milliseconds = std::chrono::duration<double, std::milli>(
                                     std::chrono::steady_clock::now() - start)
                                     .count();
            }
            std::lock_guard guard(lock);
            finished[i] = std::move(r);
            ++done;
            publish();
            if (hooks.OnProgress) hooks.OnProgress(done, items.size());
        }
    };
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
        for (auto& thread : pool) thread.join();
    }
    return summary;
}

}  // namespace pv
