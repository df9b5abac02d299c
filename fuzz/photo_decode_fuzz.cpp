// Feeds arbitrary bytes to one of the decoder's readers of today's photographs
// (chosen when built: PV_FUZZ_HEIF for HEIF/AVIF, PV_FUZZ_JPEG_XL for JPEG XL)
// and its metadata reader: nothing may be read outside the bytes given, and a
// picture it accepts must have the size it reports, within the limits.
#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/file/decoder/PhotoSources.h"

#if defined(PV_FUZZ_HEIF)
#define PV_FUZZ_DECODE pv::decoder::DecodeHeif
#define PV_FUZZ_BLOCKS pv::decoder::HeifBlocks
#elif defined(PV_FUZZ_JPEG_XL)
#define PV_FUZZ_DECODE pv::decoder::DecodeJpegXl
#define PV_FUZZ_BLOCKS pv::decoder::JpegXlBlocks
#else
#error "define PV_FUZZ_HEIF or PV_FUZZ_JPEG_XL"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    pv::decoder::TPhotoLimits limits;
    limits.MaxSide = 4096;
    limits.MaxPixels = 1u << 22;
    limits.Threads = 0;
    pv::decoder::TPhotoPicture picture = PV_FUZZ_DECODE(bytes, limits);
    if (picture.Status == pv::decoder::TPhotoStatus::Ok) {
        if (!picture.Dib || FreeImage_GetWidth(picture.Dib) != picture.Width ||
            FreeImage_GetHeight(picture.Dib) != picture.Height || picture.Width > 4096 ||
            picture.Height > 4096)
            std::abort();
        FreeImage_Unload(picture.Dib);
    } else if (picture.Dib || picture.Reason.empty()) {
        std::abort();
    }
    const pv::decoder::TFoundBlocks blocks = PV_FUZZ_BLOCKS(bytes);
    if (blocks.Exif.size() > (1u << 20) + 4 || blocks.Icc.size() > (8u << 20)) std::abort();
    return 0;
}
