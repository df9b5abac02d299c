// The arithmetic of the JPEG options: the download-time text and the batch
// search for a quality that brings a file under a weight.
//
// Weights are in kilobytes of 1024 bytes; qualities are JPEG qualities 1..100.
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pv {

class TFI_Image;

// "%dm%ds": the time k kilobytes take at `rate` kbit/s, rounded to the whole
// second (halves to even). An hour or more is shown with its hours in front
// ("1h2m5s") instead of being dropped. A rate that is not positive gives "0m0s".
std::string FormatDownloadTime(std::int64_t kilobytes, double rate);

// Bytes the image takes encoded at a quality (0 when it cannot be encoded).
using TEncodedSizeAt = std::function<std::int64_t(int quality)>;

// From startQuality down in steps of 5: the first quality whose encoding
// takes at most weight x 1024 bytes, never below 10; -1 when even 10 is too
// large. Never raises the quality: an image already under the weight at the
// start quality gets the start quality.
int FindQualityForWeight(const TEncodedSizeAt& sizeAt, std::int64_t weightKb, int startQuality);
// The same, measuring the image's JPEG encodings in memory.
int FindQualityForWeight(TFI_Image& image, std::int64_t weightKb, int startQuality);

}  // namespace pv
