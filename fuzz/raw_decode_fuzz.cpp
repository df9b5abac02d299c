// Feeds arbitrary bytes to the decoder's camera raw reader (libraw): nothing
// may be read outside the bytes given, and a picture it accepts must have the
// size it reports, within the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/file/decoder/PhotoSources.h"

// The bitmap's size, from the image library; its header and libraw's clash.
unsigned PictureWidth(FIBITMAP* dib);
unsigned PictureHeight(FIBITMAP* dib);
void FreePicture(FIBITMAP* dib);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pv::decoder::TPhotoLimits limits;
    limits.MaxSide = 4096;
    limits.MaxPixels = 1u << 22;
    limits.Threads = 1;
    pv::decoder::TPhotoPicture picture =
        pv::decoder::DecodeCameraRaw(std::span<const std::uint8_t>(data, size), limits);
    if (picture.Status == pv::decoder::TPhotoStatus::Ok) {
        if (!picture.Dib || PictureWidth(picture.Dib) != picture.Width ||
            PictureHeight(picture.Dib) != picture.Height || picture.Width > 4096 ||
            picture.Height > 4096)
            std::abort();
        FreePicture(picture.Dib);
    } else if (picture.Dib || picture.Reason.empty()) {
        std::abort();
    }
    return 0;
}
