/*
 * MakeExifThumbnail shrinks the bitmap so its longer side is at most ExifThumbnailSide, averages a
 * 4 x 4 sample grid per target pixel into packed RGB bytes, then passes them to Encode. Encode
 * drives libjpeg into a memory buffer owned by TEncodeState. Any libjpeg error longjmps back to
 * Encode's setjmp and yields false, and the state's destructor releases the compressor and buffer
 * either way.
 */
#include "imaging/file/ExifThumbnail.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace pv {
namespace {

struct TErrors {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

// libjpeg's error_exit must not return, so this jumps to the setjmp in Encode; the cast works
// because Manager is the first member of TErrors.
void OnError(j_common_ptr info) { std::longjmp(reinterpret_cast<TErrors*>(info->err)->Jump, 1); }
// Swallows warnings and messages so nothing is printed.
void OnMessage(j_common_ptr) {}

// Everything the encoder touches lives here, outside the function that
// calls setjmp, so no destructor is skipped by a longjmp.
struct TEncodeState {
    jpeg_compress_struct Info{};
    TErrors Errors{};
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    // Set only after jpeg_create_compress, so the destructor never destroys an uncreated
    // compressor.
    bool Created = false;
    ~TEncodeState() {
        if (Created) jpeg_destroy_compress(&Info);
        std::free(Out);
    }
};

bool Encode(TEncodeState& s, const std::vector<std::uint8_t>& rgb, int width, int height) {
    s.Info.err = jpeg_std_error(&s.Errors.Manager);
    s.Errors.Manager.error_exit = OnError;
    s.Errors.Manager.output_message = OnMessage;
    // Returns nonzero only when OnError jumps here, and Encode then reports false.
    if (setjmp(s.Errors.Jump)) return false;
    jpeg_create_compress(&s.Info);
    s.Created = true;
    jpeg_mem_dest(&s.Info, &s.Out, &s.OutSize);
    s.Info.image_width = static_cast<JDIMENSION>(width);
    s.Info.image_height = static_cast<JDIMENSION>(height);
    s.Info.input_components = 3;
    s.Info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s.Info);
    jpeg_set_quality(&s.Info, 75, TRUE);
    s.Info.write_JFIF_header = FALSE;  // a thumbnail is a bare JPEG stream
    jpeg_start_compress(&s.Info, TRUE);
    while (s.Info.next_scanline < s.Info.image_height) {
        // The row starts at next_scanline * width * 3 bytes; libjpeg takes non-const rows, hence
        // the cast.
        JSAMPROW row =
            const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(s.Info.next_scanline) *
                                                  static_cast<std::size_t>(width) * 3);
        jpeg_write_scanlines(&s.Info, &row, 1);
    }
    jpeg_finish_compress(&s.Info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> MakeExifThumbnail(const TBitmap32& picture) {
    const int w = picture.Width(), h = picture.Height();
    if (picture.Empty() || w <= 0 || h <= 0) return {};
    // A 4000 x 3000 picture gives scale 0.04, so the thumbnail is 160 x 120; a 100 x 50 picture
    // keeps scale 1 and stays 100 x 50.
    const double scale = std::min(1.0, static_cast<double>(ExifThumbnailSide) / std::max(w, h));
    const int tw = std::max(1, static_cast<int>(w * scale + 0.5));
    const int th = std::max(1, static_cast<int>(h * scale + 0.5));
    // Each thumbnail pixel averages a grid of up to 4 x 4 samples spread
    // over the source area it covers.
    constexpr int kSamples = 4;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(tw) * th * 3);
    std::size_t at = 0;
    for (int y = 0; y < th; ++y) {
        // The source band this row covers, e.g. 0 to 25 for h = 3000, th = 120.
        const double y0 = static_cast<double>(y) * h / th, y1 = static_cast<double>(y + 1) * h / th;
        for (int x = 0; x < tw; ++x) {
            const double x0 = static_cast<double>(x) * w / tw,
                         x1 = static_cast<double>(x + 1) * w / tw;
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int j = 0; j < kSamples; ++j) {
                const int sy =
                    std::min(h - 1, static_cast<int>(y0 + (y1 - y0) * (j + 0.5) / kSamples));
                const TColor32* line = picture.ScanLine(sy);
                for (int i = 0; i < kSamples; ++i) {
                    const int sx =
                        std::min(w - 1, static_cast<int>(x0 + (x1 - x0) * (i + 0.5) / kSamples));
                    const TColor32 c = line[sx];
                    r += RedOf(c);
                    g += GreenOf(c);
                    b += BlueOf(c);
                    ++n;
                }
            }
            // Rounded mean over the n = 16 samples.
            rgb[at++] = static_cast<std::uint8_t>((r + n / 2) / n);
            rgb[at++] = static_cast<std::uint8_t>((g + n / 2) / n);
            rgb[at++] = static_cast<std::uint8_t>((b + n / 2) / n);
        }
    }
    TEncodeState state;
    // A successful encode that still left no bytes also counts as failure.
    if (!Encode(state, rgb, tw, th) || !state.Out || state.OutSize == 0) return {};
    return std::vector<std::uint8_t>(state.Out, state.Out + state.OutSize);
}

}  // namespace pv
