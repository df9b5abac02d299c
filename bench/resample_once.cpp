// Generates the benchmark photograph and resamples it once to 1024 x 768, so
// that an instruction counter can measure one call:
//   resample_once [--raw FILE] [--out FILE]
// --raw writes the generated 4000 x 3000 image as RGBA bytes (for other
// tools to load), --out writes the result the same way.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/PhotoLike.h"
#include "imaging/Geometry.h"

namespace {

bool WriteRgba(const char* path, const pv::TBitmap32& b) {
    std::vector<unsigned char> bytes;
    bytes.reserve(b.PixelCount() * 4);
    for (std::size_t i = 0; i < b.PixelCount(); ++i) {
        const pv::TColor32 c = b.Bits()[i];
        bytes.insert(bytes.end(), {pv::RedOf(c), pv::GreenOf(c), pv::BlueOf(c), pv::AlphaOf(c)});
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* raw = nullptr;
    const char* out = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--raw") == 0)
            raw = argv[i + 1];
        else if (std::strcmp(argv[i], "--out") == 0)
            out = argv[i + 1];
    }
    const pv::TBitmap32 photo = pv::bench::PhotoLike(4000, 3000);
    if (raw && !WriteRgba(raw, photo)) {
        std::perror(raw);
        return 1;
    }
    pv::TBitmap32 target(1024, 768);
    pv::Resample(target, photo, pv::TResampleKernel::Lanczos3);
    if (out && !WriteRgba(out, target)) {
        std::perror(out);
        return 1;
    }
    std::printf("%08x\n", static_cast<unsigned>(target.Pixel(512, 384)));
    return 0;
}
