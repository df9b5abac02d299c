// The largest image the program agrees to decode. Checked from the file's
// header, before any pixel is allocated, by every decoding path.
#pragma once

#include <cstdint>
#include <string>

namespace pv {

struct TImageLimits {
    std::uint64_t MaxPixels = 250'000'000;  // 250 megapixels
    std::uint32_t MaxSide = 65'535;         // pixels on either side
};

// Process-wide limits; safe to read and set from any thread.
TImageLimits ImageLimits() noexcept;
void SetImageLimits(const TImageLimits& limits) noexcept;

// True when a width x height image is within the limits (and not empty).
bool WithinLimits(std::uint64_t width, std::uint64_t height, const TImageLimits& limits) noexcept;

// The reason given for an image over the limits: "image too large (W × H)".
std::string TooLargeReason(std::uint64_t width, std::uint64_t height);

}  // namespace pv
