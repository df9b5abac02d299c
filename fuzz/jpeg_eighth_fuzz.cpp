// Feeds arbitrary bytes to the one-eighth JPEG decoder of the thumbnail tiles.
// Small limits keep each run fast; the decoder must answer, never crash, hang
// or leak.
#include <cstddef>
#include <cstdint>

#include "imaging/file/JpegCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pv::TImageLimits limits;
    limits.MaxPixels = 16'000'000;
    limits.MaxSide = 16384;
    pv::TBitmap32 out;
    pv::DecodeJpegEighth(data, size, out, limits);
    return 0;
}
