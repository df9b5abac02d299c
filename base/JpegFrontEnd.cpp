/*
 * Routes libjpeg's error exit, messages and progress checks to the decompressor's own TJpegErrors.
 * Errors, damage warnings and more than kMaxProgressiveScans scans all end the decode by a longjmp
 * that carries a message, and nothing is printed. PrepareJpegErrors fills the error block before
 * setjmp, StartJpegDecompressor creates the library state after it, and the destructor destroys
 * that state. The row converters read four samples per pixel.
 */
#include "base/JpegFrontEnd.h"

#include <jerror.h>

namespace pv {
namespace {

[[noreturn]] void OnError(j_common_ptr cinfo) {
    // The cast holds because Manager is the first member of TJpegErrors and PrepareJpegErrors
    // points Info.err at it.
    auto* err = reinterpret_cast<TJpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->Message);
    err->OutOfMemory = cinfo->err->msg_code == JERR_OUT_OF_MEMORY;
    std::longjmp(err->Jump, 1);
}

// Level -1 is a warning. The three listed warnings are only counted; any other warning ends the
// decode through OnError.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    switch (cinfo->err->msg_code) {
        case JWRN_EXTRANEOUS_DATA:  // stray bytes between markers
        case JWRN_JFIF_MAJOR:
        case JWRN_ADOBE_XFORM:
            ++cinfo->err->num_warnings;
            return;
        default:
            OnError(cinfo);
    }
}

void OnOutput(j_common_ptr) {}

void OnProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (cinfo->is_decompressor && d->input_scan_number > kMaxProgressiveScans) {
        auto* err = reinterpret_cast<TJpegErrors*>(cinfo->err);
        std::snprintf(err->Message, sizeof err->Message, "more than %d progressive scans",
                      kMaxProgressiveScans);
        err->OutOfMemory = false;
        std::longjmp(err->Jump, 1);
    }
}

}  // namespace

TJpegDecompressor::~TJpegDecompressor() {
    if (Created) jpeg_destroy_decompress(&Info);
}

void PrepareJpegErrors(TJpegDecompressor& d) noexcept {
    d.Info.err = jpeg_std_error(&d.Errors.Manager);
    d.Errors.Manager.error_exit = OnError;
    d.Errors.Manager.emit_message = OnMessage;
    d.Errors.Manager.output_message = OnOutput;
    d.Errors.Message[0] = '\0';
    d.Errors.OutOfMemory = false;
}

void StartJpegDecompressor(TJpegDecompressor& d, long memoryCeiling) {
    jpeg_create_decompress(&d.Info);
    // Created is set only after creation returns, so a jump out of jpeg_create_decompress leaves
    // the destructor nothing to destroy.
    d.Created = true;
    d.Info.mem->max_memory_to_use = memoryCeiling;
    d.Progress.progress_monitor = OnProgress;
    d.Info.progress = &d.Progress;
}

void CmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, std::size_t width) noexcept {
    for (std::size_t x = 0; x < width; ++x, cmyk += 4, bgr += 3)
        CmykToRgb(cmyk, bgr[2], bgr[1], bgr[0]);
}

void CmykRowToArgb(const JSAMPLE* cmyk, std::uint32_t* argb, std::size_t width) noexcept {
    for (std::size_t x = 0; x < width; ++x, cmyk += 4) {
        std::uint8_t r, g, b;
        CmykToRgb(cmyk, r, g, b);
        argb[x] = 0xFF000000u | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
    }
}

}  // namespace pv
