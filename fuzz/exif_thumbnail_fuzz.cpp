// Feeds arbitrary bytes to the reader of a JPEG file's head (frame size,
// orientation, colour profile, the camera's thumbnail in the EXIF block) and
// decodes the thumbnail it finds, as the strip's tiles do. Small limits keep
// each run fast; the reader must answer, never crash, hang or leak, and a
// thumbnail it gives must lie within the EXIF block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/file/JpegCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pv::TJpegHead head;
    if (!pv::ReadJpegHead(std::span<const std::uint8_t>(data, size), head).Ok()) return 0;
    if (head.Width == 0 || head.Height == 0) std::abort();
    if (head.Orientation < 1 || head.Orientation > 8) std::abort();
    if (head.ThumbnailSize == 0) return 0;
    if (head.ThumbnailOffset > head.Exif.size() ||
        head.ThumbnailSize > head.Exif.size() - head.ThumbnailOffset)
        std::abort();
    const std::span<const std::uint8_t> thumbnail = head.Thumbnail();
    std::uint32_t width = 0, height = 0;
    if (!pv::JpegFrameSize(thumbnail, width, height)) return 0;
    pv::TImageLimits limits;
    limits.MaxPixels = 1'000'000;
    limits.MaxSide = 4096;
    pv::TBitmap32 out;
    pv::DecodeEmbeddedJpeg(thumbnail.data(), thumbnail.size(), 128, out, limits);
    return 0;
}
