/*
 * Encodes a 32-bit bitmap as AVIF bytes through libheif. It checks the size, sets up a context and
 * an AV1 encoder, copies the pixels into an interleaved RGB or RGBA heif_image, and attaches the
 * ICC profile before encoding. EXIF and XMP are attached after encoding, to the returned handle,
 * and the context is then written through a callback that appends to the output vector. Each
 * libheif object is held by a unique_ptr with one of the deleters below, so every early return
 * releases whatever was allocated so far.
 */
#include "imaging/file/AvifCodec.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>

namespace pv {
namespace {

struct TContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct TEncoderFree {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct TImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct THandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct TOptionsFree {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// The libheif message is appended only when it is non-null and non-empty, giving for example
// "cannot encode AVIF: <message>"; otherwise the text is `what` alone.
TStatus Fail(const std::string& what, const heif_error& e,
             TStatusCode code = TStatusCode::CannotWrite) {
    return TStatus::Failure(code,
                            what + (e.message && *e.message ? std::string(": ") + e.message : ""));
}

TStatus NoMemory(const heif_error& e) { return Fail("out of memory", e, TStatusCode::OutOfMemory); }

// The writer callback: target is the vector handed to heif_context_write, each chunk is appended
// to its end, and success is reported every time.
heif_error Append(heif_context*, const void* data, std::size_t size, void* target) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(target);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

TStatus EncodeAvif(const TBitmap32& bitmap, const TAvifOption& option,
                   std::vector<std::uint8_t>& out, const TWrittenMetadata* metadata) {
    // Clearing first means every failure return leaves out empty; the one failure after bytes are
    // appended clears it again.
    out.clear();
    const int w = bitmap.Width(), h = bitmap.Height();
    if (bitmap.Empty() || w <= 0 || h <= 0)
        return TStatus::Failure(TStatusCode::CannotWrite, "no image to write");
    if (w > MaxAvifSide || h > MaxAvifSide) {
        return TStatus::Failure(TStatusCode::FormatNotSupported,
                                "image too large for AVIF (" + std::to_string(w) + " \u00d7 " +
                                    std::to_string(h) + ")");
    }
    // Its empty message makes NoMemory for a null allocation read just "out of memory".
    const heif_error ok{heif_error_Ok, heif_suberror_Unspecified, ""};
    std::unique_ptr<heif_context, TContextFree> ctx(heif_context_alloc());
    if (!ctx) return NoMemory(ok);
    heif_encoder* rawEncoder = nullptr;
    heif_error e =
        heif_context_get_encoder_for_format(ctx.get(), heif_compression_AV1, &rawEncoder);
    // Ownership is taken before the error check, so an encoder returned together with an error is
    // still released.
    std::unique_ptr<heif_encoder, TEncoderFree> encoder(rawEncoder);
    if (e.code != heif_error_Ok || !encoder) return Fail("no AVIF encoder", e);
    // Quality is clamped into 0..100, so for example 120 becomes 100 and -5 becomes 0.
    heif_encoder_set_lossy_quality(encoder.get(), std::clamp(option.Quality, 0, 100));
    heif_encoder_set_lossless(encoder.get(), 0);
    // The encoder's default speed takes seconds for a photograph; 6 is what
    // libavif's own tool uses.
    heif_encoder_set_parameter_integer(encoder.get(), "speed", 6);

    // The scan stops at the first pixel whose top byte is not 0xFF; a fully opaque picture is
    // stored as RGB with no alpha plane.
    bool alpha = false;
    for (int y = 0; y < h && !alpha; ++y) {
        const TColor32* row = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x)
            if ((row[x] >> 24) != 0xFF) {
                alpha = true;
                break;
            }
    }
    heif_image* rawImage = nullptr;
    e = heif_image_create(w, h, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &rawImage);
    std::unique_ptr<heif_image, TImageFree> image(rawImage);
    if (e.code != heif_error_Ok || !image) return NoMemory(e);
    e = heif_image_add_plane(image.get(), heif_channel_interleaved, w, h, 8);
    if (e.code != heif_error_Ok) return NoMemory(e);
    int stride = 0;
    std::uint8_t* rows = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!rows) return NoMemory(ok);
    for (int y = 0; y < h; ++y) {
        const TColor32* from = bitmap.ScanLine(y);
        // Rows are placed by libheif's stride, which may exceed 3w or 4w bytes; the size_t cast
        // keeps stride * y from overflowing int.
        std::uint8_t* to = rows + static_cast<std::size_t>(stride) * y;
        for (int x = 0; x < w; ++x) {
            *to++ = static_cast<std::uint8_t>(from[x] >> 16);
            *to++ = static_cast<std::uint8_t>(from[x] >> 8);
            *to++ = static_cast<std::uint8_t>(from[x]);
            if (alpha) *to++ = static_cast<std::uint8_t>(from[x] >> 24);
        }
    }
    // The profile goes on the image before encoding, whereas EXIF and XMP need the handle that
    // encoding returns.
    if (metadata && !metadata->Icc.empty()) {
        e = heif_image_set_raw_color_profile(image.get(), "prof", metadata->Icc.data(),
                                             metadata->Icc.size());
        if (e.code != heif_error_Ok) return Fail("cannot write the colour profile", e);
    }
    std::unique_ptr<heif_encoding_options, TOptionsFree> options(heif_encoding_options_alloc());
    if (!options) return NoMemory(ok);
    // This must match the chroma chosen above, or the alpha plane would be dropped or expected
    // when absent.
    options->save_alpha_channel = alpha ? 1 : 0;
    heif_image_handle* rawHandle = nullptr;
    e = heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options.get(), &rawHandle);
    std::unique_ptr<heif_image_handle, THandleFree> handle(rawHandle);
    if (e.code != heif_error_Ok || !handle) return Fail("cannot encode AVIF", e);
    if (metadata && !metadata->Exif.empty()) {
        e = heif_context_add_exif_metadata(ctx.get(), handle.get(), metadata->Exif.data(),
                                           static_cast<int>(metadata->Exif.size()));
        if (e.code != heif_error_Ok) return Fail("cannot write the EXIF block", e);
    }
    if (metadata && !metadata->Xmp.empty()) {
        e = heif_context_add_XMP_metadata(ctx.get(), handle.get(), metadata->Xmp.data(),
                                          static_cast<int>(metadata->Xmp.size()));
        if (e.code != heif_error_Ok) return Fail("cannot write the XMP packet", e);
    }
    heif_writer writer{1, Append};
    e = heif_context_write(ctx.get(), &writer, &out);
    if (e.code != heif_error_Ok) {
        // Drops whatever partial bytes the writer had already appended before the failure.
        out.clear();
        return Fail("cannot write AVIF", e);
    }
    return TStatus::Success();
}

}  // namespace pv
