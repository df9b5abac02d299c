/*
 * Converts between TBitmap32 pixels and WebP bytes through libwebp. EncodeWebp encodes into a
 * memory writer and copies the result into the caller's vector. Only after that, when metadata is
 * given, AddChunks reparses those bytes with the mux library to attach colour profile, EXIF and
 * XMP chunks. ReadWebpMetadata uses the same mux parsing to copy those chunks out, and DecodeWebp
 * decodes straight into the bitmap's own pixel buffer. Each libwebp buffer is released on every
 * return path, including when a vector copy throws.
 */
#include "imaging/file/WebpCodec.h"

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace pv {

// 0xAARRGGBB words are the bytes blue, green, red, alpha in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

// Lets unique_ptr delete the mux on every return path.
struct MuxDeleter {
    void operator()(WebPMux* mux) const noexcept { WebPMuxDelete(mux); }
};
using MuxPtr = std::unique_ptr<WebPMux, MuxDeleter>;

// Adds the chunks to an encoded picture; false when the library refuses.
bool AddChunks(std::vector<std::uint8_t>& file, const TWrittenMetadata& m) {
    // Nothing to add: the encoded bytes stay as they are and no mux is built.
    if (m.Icc.empty() && m.Exif.empty() && m.Xmp.empty()) return true;
    const WebPData image = {file.data(), file.size()};
    // With copy flag 0 the mux points into file's bytes, which stay untouched until the assembled
    // copy replaces them.
    MuxPtr mux(WebPMuxCreate(&image, 0));
    if (!mux) return false;
    const auto set = [&mux](const char* name, const void* bytes, std::size_t size) {
        // Empty blocks are skipped; with copy flag 1 the mux keeps its own copy of each chunk.
        if (size == 0) return true;
        const WebPData chunk = {static_cast<const std::uint8_t*>(bytes), size};
        return WebPMuxSetChunk(mux.get(), name, &chunk, 1) == WEBP_MUX_OK;
    };
    // The XMP chunk tag is four characters, the last of them a space.
    if (!set("ICCP", m.Icc.data(), m.Icc.size()) || !set("EXIF", m.Exif.data(), m.Exif.size()) ||
        !set("XMP ", m.Xmp.data(), m.Xmp.size()))
        return false;
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return false;
    // If the copy throws, the assembled buffer is freed before the exception is passed on.
    try {
        file.assign(assembled.bytes, assembled.bytes + assembled.size);
    } catch (...) {
        WebPDataClear(&assembled);
        throw;
    }
    WebPDataClear(&assembled);
    return true;
}

}  // namespace

TStatus EncodeWebp(const TBitmap32& bitmap, const TWebpOption& option,
                   std::vector<std::uint8_t>& out, const TWrittenMetadata* metadata) {
    // Cleared first so that every failure leaves out empty.
    out.clear();
    const auto fail = [](std::string reason, TStatusCode code = TStatusCode::CannotWrite) {
        return TStatus::Failure(code, std::move(reason));
    };
    if (bitmap.Empty()) return fail("no image to write");
    const int w = bitmap.Width(), h = bitmap.Height();
    // For example, a 16384 x 10 picture fails here with FormatNotSupported before any encoding
    // starts.
    if (w > MaxWebpSide || h > MaxWebpSide) {
        return fail("a WebP picture is at most " + std::to_string(MaxWebpSide) +
                        " pixels on a side (" + std::to_string(w) + " × " + std::to_string(h) + ")",
                    TStatusCode::FormatNotSupported);
    }
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return fail("WebP library mismatch");
    // Quality is clamped, so 150 becomes 100. In lossless mode the preset below sets its own
    // quality, so option.Quality has no effect there.
    config.quality = static_cast<float>(std::clamp(option.Quality, 0, 100));
    if (option.Lossless) {
        WebPConfigLosslessPreset(&config, 6);
        config.exact = 1;  // colours under transparent pixels are kept as they are
    }
    // Encoding runs on the calling thread only.
    config.thread_level = 0;
    picture.use_argb = 1;
    picture.width = w;
    picture.height = h;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // The row stride is width times 4 bytes, so the bitmap's rows are read as packed end to end;
    // BGRA byte order matches the little-endian word layout checked above.
    const bool imported =
        WebPPictureImportBGRA(&picture, reinterpret_cast<const std::uint8_t*>(bitmap.Bits()),
                              w * static_cast<int>(sizeof(TColor32)));
    const bool encoded = imported && WebPEncode(&config, &picture);
    // Read before the picture is freed.
    const int code = picture.error_code;
    WebPPictureFree(&picture);
    if (!encoded) {
        WebPMemoryWriterClear(&writer);
        // A failed import is reported as short memory; any other failure reports the encoder's
        // error code.
        if (!imported) return fail("out of memory", TStatusCode::OutOfMemory);
        return fail("WebP encoder error " + std::to_string(code));
    }
    try {
        out.assign(writer.mem, writer.mem + writer.size);
    } catch (...) {
        WebPMemoryWriterClear(&writer);
        return fail("out of memory", TStatusCode::OutOfMemory);
    }
    WebPMemoryWriterClear(&writer);
    // Metadata is added to the finished bytes; if that fails, out is cleared so no file without
    // its metadata is returned.
    if (metadata && !AddChunks(out, *metadata)) {
        out.clear();
        return fail("cannot add the metadata to the WebP file");
    }
    return TStatus::Success();
}

TWrittenMetadata ReadWebpMetadata(std::span<const std::uint8_t> data) {
    TWrittenMetadata m;
    const WebPData file = {data.data(), data.size()};
    MuxPtr mux(WebPMuxCreate(&file, 0));
    // Bytes the mux cannot parse give a result with every field empty.
    if (!mux) return m;
    WebPData chunk;
    // Chunk bytes belong to the mux or to data, so each chunk is copied out before the mux is
    // deleted on return.
    if (WebPMuxGetChunk(mux.get(), "ICCP", &chunk) == WEBP_MUX_OK)
        m.Icc.assign(chunk.bytes, chunk.bytes + chunk.size);
    if (WebPMuxGetChunk(mux.get(), "EXIF", &chunk) == WEBP_MUX_OK)
        m.Exif.assign(chunk.bytes, chunk.bytes + chunk.size);
    if (WebPMuxGetChunk(mux.get(), "XMP ", &chunk) == WEBP_MUX_OK)
        m.Xmp.assign(chunk.bytes, chunk.bytes + chunk.size);
    return m;
}

bool DecodeWebp(std::span<const std::uint8_t> data, TBitmap32& out) {
    out.Clear();
    int w = 0, h = 0;
    // WebPGetInfo reads only the header to get width and height.
    if (data.empty() || !WebPGetInfo(data.data(), data.size(), &w, &h)) return false;
    // A failed allocation returns false with out still empty.
    if (!out.SetSizeUninitialized(w, h)) return false;
    // For example, 100 x 50 gives a stride of 400 bytes and a buffer of 20000 bytes, exactly the
    // space the decoder is told it may fill.
    const std::size_t stride = std::size_t(w) * sizeof(TColor32);
    if (!WebPDecodeBGRAInto(data.data(), data.size(), reinterpret_cast<std::uint8_t*>(out.Bits()),
                            stride * std::size_t(h), static_cast<int>(stride))) {
        // Whatever pixels were partly written are discarded, so out is empty on failure.
        out.Clear();
        return false;
    }
    return true;
}

}  // namespace pv
