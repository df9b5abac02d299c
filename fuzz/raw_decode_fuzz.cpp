// Feeds arbitrary bytes to the decoder's camera raw reader (libraw), to its
// reader of the embedded preview (libraw and libjpeg) and to the TIFF layout
// check: nothing may be read outside the bytes given, a refusal says why, and
// a picture the reader accepts must have the size it reports, within the
// limits.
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

namespace {

// A picture within the limits at the size it reports, or a reason without a
// picture; NoPreview from the preview's reader only.
void Check(pv::decoder::TPhotoPicture picture, bool develop) {
    if (picture.Status == pv::decoder::TPhotoStatus::Ok) {
        if (!picture.Dib || PictureWidth(picture.Dib) != picture.Width ||
            PictureHeight(picture.Dib) != picture.Height || picture.Width > 4096 ||
            picture.Height > 4096)
            std::abort();
        FreePicture(picture.Dib);
    } else if (picture.Dib || picture.Reason.empty() ||
               (develop && picture.Status == pv::decoder::TPhotoStatus::NoPreview)) {
        std::abort();
    }
}

}  // namespace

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
    const std::span<const std::uint8_t> file(data, size);
    Check(pv::decoder::DecodeCameraRawPreview(file, 256, limits), false);
    Check(pv::decoder::DecodeCameraRaw(file, limits), true);
    return 0;
}
