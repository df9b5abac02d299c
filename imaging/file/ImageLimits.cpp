/*
 * Keeps the process-wide decode limits in two atomics, starting from a default TImageLimits, and
 * tests a width and height against a given set of limits. The getter and the setter each touch the
 * two fields with separate relaxed operations, so the pair is not read or written as one unit.
 */
#include "imaging/file/ImageLimits.h"

#include <atomic>

namespace pv {

namespace {
std::atomic<std::uint64_t> gMaxPixels{TImageLimits{}.MaxPixels};
std::atomic<std::uint32_t> gMaxSide{TImageLimits{}.MaxSide};
}  // namespace

TImageLimits ImageLimits() noexcept {
    TImageLimits l;
    l.MaxPixels = gMaxPixels.load(std::memory_order_relaxed);
    l.MaxSide = gMaxSide.load(std::memory_order_relaxed);
    return l;
}

void SetImageLimits(const TImageLimits& limits) noexcept {
    gMaxPixels.store(limits.MaxPixels, std::memory_order_relaxed);
    gMaxSide.store(limits.MaxSide, std::memory_order_relaxed);
}

bool WithinLimits(std::uint64_t width, std::uint64_t height, const TImageLimits& limits) noexcept {
    // An empty image fails here, before the side and area checks.
    if (width == 0 || height == 0) return false;
    if (width > limits.MaxSide || height > limits.MaxSide) return false;
    return width * height <= limits.MaxPixels;  // both below 2^32: no overflow
}

std::string TooLargeReason(std::uint64_t width, std::uint64_t height) {
    return "image too large (" + std::to_string(width) + " \u00d7 " + std::to_string(height) + ")";
}

}  // namespace pv
