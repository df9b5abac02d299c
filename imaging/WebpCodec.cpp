/*
 * Converts between TBitmap32 and WebP bytes with libwebp: encoding imports the bitmap's words as
 * BGRA into a picture and collects the output through an in-memory writer, and decoding reads the
 * header size, allocates the bitmap and decodes straight into its pixels.
 */
#include "imaging/WebpCodec.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <bit>

namespace pv {

// 0xAARRGGBB words are the bytes blue, green, red, alpha in memory.
static_assert(std::endian::native == std::endian::little);

// out is cleared first, so it is empty on every failure; error may be null.
bool EncodeWebp(const TBitmap32& bitmap, const TWebpOption& option, std::vector<std::uint8_t>& out,
                std::string* error) {
    out.clear();
    auto fail = [error](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (bitmap.Empty()) return fail("no image to write");
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w > MaxWebpSide || h > MaxWebpSide) {
        return fail("a WebP picture is at most " + std::to_string(MaxWebpSide) +
                    " pixels on a side (" + std::to_string(w) + " × " + std::to_string(h) + ")");
    }
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return fail("WebP library mismatch");
    // Quality outside 0..100 is clamped: 150 becomes 100.
    config.quality = static_cast<float>(std::clamp(option.Quality, 0, 100));
    if (option.Lossless) {
        // The preset sets its own quality and method, replacing the clamped quality above.
        WebPConfigLosslessPreset(&config, 6);
        config.exact = 1;  // colours under transparent pixels are kept as they are
    }
    config.thread_level = 0;
    picture.use_argb = 1;
    picture.width = w;
    picture.height = h;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // Rows are read as packed, w * 4 bytes apart.
    const bool imported =
        WebPPictureImportBGRA(&picture, reinterpret_cast<const std::uint8_t*>(bitmap.Bits()),
                              w * static_cast<int>(sizeof(TColor32)));
    const bool encoded = imported && WebPEncode(&config, &picture);
    // Read before WebPPictureFree, which releases the picture.
    const int code = picture.error_code;
    WebPPictureFree(&picture);
    if (!encoded) {
        WebPMemoryWriterClear(&writer);
        return fail(imported ? "WebP encoder error " + std::to_string(code) : "out of memory");
    }
    // A failed copy must still release the writer's buffer.
    try {
        out.assign(writer.mem, writer.mem + writer.size);
    } catch (...) {
        WebPMemoryWriterClear(&writer);
        return fail("out of memory");
    }
    WebPMemoryWriterClear(&writer);
    return true;
}

bool DecodeWebp(std::span<const std::uint8_t> data, TBitmap32& out) {
    out.Clear();
    int w = 0, h = 0;
    // The header's size allocates the bitmap before any pixel is decoded.
    if (data.empty() || !WebPGetInfo(data.data(), data.size(), &w, &h)) return false;
    if (!out.SetSizeUninitialized(w, h)) return false;
    const std::size_t stride = std::size_t(w) * sizeof(TColor32);
    if (!WebPDecodeBGRAInto(data.data(), data.size(), reinterpret_cast<std::uint8_t*>(out.Bits()),
                            stride * std::size_t(h), static_cast<int>(stride))) {
        // A failed decode leaves no half-filled picture.
        out.Clear();
        return false;
    }
    return true;
}

}  // namespace pv
