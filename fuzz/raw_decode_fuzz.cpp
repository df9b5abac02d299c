// Feeds arbitrary bytes to the decoder's camera raw reader (libraw) and to the
// TIFF layout check: nothing may be read outside the bytes given, a refusal
// says why, and a picture the reader accepts must have the size it reports,
// within the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "imaging/file/decoder/PhotoSources.h"

// The bitmap's size, from the image library; its header and libraw's clash.
unsigned PictureWidth(FIBITMAP* dib);
unsigned PictureHeight(FIBITMAP* dib);
void FreePicture(FIBITMAP* dib);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The TIFF layout check reads the same TIFF-structured files first.
    std::string why;
    if (!pv::decoder::TiffLayoutHolds(std::span<const std::uint8_t>(data, size), why) &&
        why.empty())
        std::abort();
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
