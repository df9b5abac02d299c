// Feeds arbitrary bytes to the in-process JPEG decoder. Small limits keep each
// run fast; the decoder must answer, never crash, hang or leak. The EXIF and
// XMP work of the decoder's child runs in this process (as in
// metadata_fuzz.cpp).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/file/JpegCodec.h"
#include "imaging/file/decoder/MetadataJobs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pv::SetMetadataJobRunner(&pv::decoder::RunMetadataJobHere);
    std::vector<std::uint8_t> pixels;
    const auto allocate = [&pixels](int width, int height, int bpp, pv::TJpegRows& rows) {
        rows.pitch = (static_cast<std::size_t>(width) * bpp / 8 + 3) & ~std::size_t{3};
        pixels.assign(rows.pitch * static_cast<std::size_t>(height), 0);
        rows.bits = pixels.data();
        return true;
    };
    pv::TImageLimits limits;
    limits.MaxPixels = 4'000'000;
    limits.MaxSide = 8192;
    pv::DecodeJpegMemory(data, size, allocate, limits);
    return 0;
}
