/*
 * Formats how long a transfer takes as minutes and seconds, with hours in front from one hour on.
 * Also searches JPEG qualities downward in steps of 5, through a caller-given size function, until
 * one fits a weight.
 */
#include "export/JpegWeight.h"

#include <cmath>
#include <cstdio>

namespace pv {

std::string FormatDownloadTime(std::int64_t kilobytes, double rate) {
    // Kilobytes times 8 over kbit/s: 100 KB at 56 gives 14.29 s, shown as 0m14s. A rate of zero or
    // below gives 0.
    const double t = rate > 0 ? static_cast<double>(kilobytes) * 8.0 / rate : 0.0;
    // nearbyint rounds in the default to-nearest-even mode, so 32 KB at 512 (exactly 0.5 s)
    // becomes 0.
    const double rounded = std::isfinite(t) ? std::nearbyint(t) : 0.0;
    // fabs and the 9e15 cap keep negative or huge inputs inside int64 before the cast.
    const auto total = static_cast<std::int64_t>(std::fmin(std::fabs(rounded), 9e15));
    const std::int64_t hours = total / 3600;
    const std::int64_t rest = total % 3600;
    char text[64];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lldh%lldm%llds", static_cast<long long>(hours),
                      static_cast<long long>(rest / 60), static_cast<long long>(rest % 60));
    } else {
        std::snprintf(text, sizeof text, "%lldm%llds", static_cast<long long>(rest / 60),
                      static_cast<long long>(rest % 60));
    }
    return text;
}

int FindQualityForWeight(const TEncodedSizeAt& sizeAt, std::int64_t weightKb, int startQuality) {
    const std::int64_t target = weightKb * 1024;
    int quality = startQuality;
    if (quality < 10) return -1;
    std::int64_t size = sizeAt(quality);
    while (size > target) {
        // Below 10 the answer is -1 whatever the size, so 5 is not measured.
        if (quality - 5 < 10) return -1;
        quality -= 5;
        size = sizeAt(quality);
    }
    return quality;
}

}  // namespace pv
