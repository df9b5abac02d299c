// A generated stand-in for a photograph: smooth gradients with a little
// noise, opaque, so that benchmarks need no image file.
#pragma once

#include <cstdint>

#include "imaging/Bitmap32.h"

namespace pv::bench {

inline TBitmap32 PhotoLike(int w, int h) {
    TBitmap32 b(w, h);
    std::uint32_t s = 12345;
    for (int y = 0; y < h; ++y) {
        TColor32* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const int noise = static_cast<int>(s >> 28) - 8;  // -8 .. 7
            auto ch = [noise](int v) {
                return static_cast<unsigned>(v + noise < 0 ? 0 : v + noise > 255 ? 255 : v + noise);
            };
            const int r = 40 + 180 * x / w;
            const int g = 30 + 200 * y / h;
            const int bl = 128 + 100 * ((x + y) % 512 - 256) / 256 / 2;
            row[x] = Color32(ch(r), ch(g), ch(bl));
        }
    }
    return b;
}

}  // namespace pv::bench
