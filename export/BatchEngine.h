// The batch pass shared by the save wizard and photo-vantor-batch: each image
// is loaded, its script run over a fresh copy of it, and the result written
// into the output folder under the name OutputPath gives.
//
// Up to Config.Jobs images are prepared at once on threads of the engine's
// own; each thread keeps its image and frames from one image to the next. The
// files written are byte for byte the same for any number of jobs.
//
// Hooks are called one at a time (never two at once), from the engine's
// threads or the caller's: OnResult once per item in input order, OnProgress
// after each item. Setting *Cancel stops the pass between images: no new
// image starts, the images being prepared finish and are reported, and every
// image not started is reported as Cancelled. Nothing here throws or shows
// anything; failures are status codes with an English detail.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Status.h"
#include "export/SaveOutput.h"
#include "imaging/file/Metadata.h"

namespace pv {

class TScript;
class TBitmap32;

struct TBatchItem {
    std::string Source;
    const TScript* Script = nullptr;  // not changed: each image runs a copy
    // This item may replace an existing output even when the pass may not
    // (TBatchConfig::Overwrite false): a caller that asked about this one
    // file sets it, and every other existing output is still left.
    bool Overwrite = false;
    // The folder below the output folder this item's file goes into ("a/b",
    // created when missing); empty for the output folder itself.
    std::string OutputSubdir{};
};

struct TBatchConfig {
    std::string OutputDir;
    TOutputFormat Format = TOutputFormat::Jpeg;
    std::string Suffix;
    TJpegOption Jpeg;
    TWebpOption Webp;
    TAvifOption Avif;
    TMetadataPolicy Metadata;  // what the written files keep of their sources'
    // Each result converted from its source's colour profile to sRGB, and the
    // file given sRGB's profile when its source had a profile (the source's
    // profile otherwise goes into the file unchanged, the pixels as they are).
    bool ToSrgb = false;
    int Jobs = 0;            // 0: one per core
    bool Overwrite = false;  // false: an existing output is left and reported
};

enum class TBatchOutcome { Saved, Left, Failed, Cancelled };

struct TBatchResult {
    std::size_t Index = 0;  // position in the input
    std::string Source;
    std::string Output;
    TBatchOutcome Outcome = TBatchOutcome::Failed;
    TStatus Status;                     // why, when not saved
    std::string EarlierSource;          // SameOutput: the image that has the name first
    std::int64_t Bytes = 0;             // size of the file written
    int Quality = 0;                    // JPEG: the quality written (found, when by weight)
    std::int64_t SmallestBytes = 0;     // WeightUnreachable: the size at quality 1
    std::vector<std::string> Warnings;  // metadata blocks dropped, and why
    double Milliseconds = 0;            // time spent on this image (not in any file)
};

struct TBatchSummary {
    std::size_t Saved = 0, Left = 0, Failed = 0, Cancelled = 0;
    std::int64_t Bytes = 0;
};

struct TBatchHooks {
    std::function<void(const TBatchResult&)> OnResult;
    std::function<void(std::size_t done, std::size_t total)> OnProgress;
    const std::atomic<bool>* Cancel = nullptr;
};

// The output of every item and the items that a run fails before starting
// them (Failed, SameOutput: an earlier item has the same output), in input
// order, as RunBatchPass decides them; nothing is touched.
std::vector<TBatchResult> PlanBatchPass(const std::vector<TBatchItem>& items,
                                        const TBatchConfig& config);
// The output's name below the output folder ("a/b/name_suffix.jpg"), the same
// whatever the output folder.
std::string RelativeOutputPath(const TBatchItem& item, const TBatchConfig& config);

TBatchSummary RunBatchPass(const std::vector<TBatchItem>& items, const TBatchConfig& config,
                           const TBatchHooks& hooks);

// Converts the pixels from the profile in `metadata` to sRGB and puts sRGB's
// profile in its place (a picture without a profile is sRGB already and is
// left alone). A profile that cannot be used leaves the pixels as they are,
// with a warning in metadata.Warnings; the file still gets sRGB's profile,
// the pixels being taken as sRGB.
void ConvertOutputToSrgb(TBitmap32& pixels, TImageMetadata& metadata);

// Runs the script over the image file into `result`, as one image of the pass
// is prepared (the script is not changed: keep-aspect resizes run on a copy).
TStatus RenderImage(const std::string& sourcePath, const TScript& script, TBitmap32& result);

}  // namespace pv
