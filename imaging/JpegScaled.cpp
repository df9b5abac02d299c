#include "imaging/JpegScaled.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "imaging/ImageLimits.h"

namespace pv {
namespace {

struct TErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool cutShort;
    char message[JMSG_LENGTH_MAX];
};

// Errors come back to the decoding function instead of ending the process.
[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are counted, never printed; running out of data is a failure, as
// the decoder would fill the rest with grey and call it a picture.
void OnMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<TErrorManager*>(cinfo->err);
    if (level < 0) {
        ++cinfo->err->num_warnings;
        if (cinfo->err->msg_code == JWRN_JPEG_EOF) err->cutShort = true;
    }
}

void OnOutput(j_common_ptr) {}

// A progressive file can hold thousands of tiny scans, each a full pass over
// the coefficients; real cameras and editors write about ten.
constexpr int MaxProgressiveScans = 100;

void OnProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (cinfo->is_decompressor && d->input_scan_number > MaxProgressiveScans) {
        auto* err = reinterpret_cast<TErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "more than %d progressive scans",
                      MaxProgressiveScans);
        std::longjmp(err->jump, 1);
    }
}

// Where the compressed bytes come from: an open file or a block of memory.
struct TSource {
    std::FILE* File = nullptr;
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
};

void CmykToBgra(const JSAMPLE* src, TColor32* dst, unsigned width, bool inverted) {
    for (unsigned x = 0; x < width; ++x, src += 4) {
        unsigned c = src[0], m = src[1], y = src[2], k = src[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        dst[x] = Color32((c * k + 127) / 255, (m * k + 127) / 255, (y * k + 127) / 255);
    }
}

// Everything between setjmp and a possible longjmp is plain C data: no C++
// destructor is skipped when the decoder gives up.
bool Decode(jpeg_decompress_struct& cinfo, TErrorManager& err, jpeg_progress_mgr& progress,
            const TSource& source, const TImageLimits& limits, TBitmap32& out, const char*& reason,
            bool& tooLarge) {
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out.Clear();
        reason = err.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    cinfo.mem->max_memory_to_use = static_cast<long>(TBitmap32::MaxBytes());
    if (source.File) {
        jpeg_stdio_src(&cinfo, source.File);
    } else {
        jpeg_mem_src(&cinfo, source.Data, static_cast<unsigned long>(source.Size));
    }
    jpeg_read_header(&cinfo, TRUE);
    // A picture the program would not load in full gets no thumbnail either.
    if (!WithinLimits(cinfo.image_width, cinfo.image_height, limits)) {
        jpeg_destroy_decompress(&cinfo);
        tooLarge = true;
        return false;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    const unsigned width = cinfo.output_width, height = cinfo.output_height;
    if (!out.SetSizeUninitialized(static_cast<int>(width), static_cast<int>(height))) {
        jpeg_destroy_decompress(&cinfo);
        reason = "out of memory";
        return false;
    }
    if (!cmyk) {
        // BGRA bytes are the buffer's 0xAARRGGBB words: decode straight into its rows.
        JSAMPROW rows[16];
        while (cinfo.output_scanline < height) {
            const unsigned first = cinfo.output_scanline;
            const unsigned count = height - first < 16 ? height - first : 16;
            for (unsigned i = 0; i < count; ++i)
                rows[i] = reinterpret_cast<JSAMPROW>(out.ScanLine(static_cast<int>(first + i)));
            if (jpeg_read_scanlines(&cinfo, rows, count) == 0) break;
        }
    } else {
        JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                    JPOOL_IMAGE, width * 4, 1);
        while (cinfo.output_scanline < height) {
            const int y = static_cast<int>(cinfo.output_scanline);
            if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
            CmykToBgra(row[0], out.ScanLine(y), width, cinfo.saw_Adobe_marker);
        }
    }
    const bool complete = cinfo.output_scanline == height;
    if (complete) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (err.cutShort || !complete) {
        out.Clear();
        reason = "damaged or incomplete JPEG data";
        return false;
    }
    return true;
}

bool Run(const TSource& source, const TImageLimits& limits, TBitmap32& out, std::string* error) {
    jpeg_decompress_struct cinfo{};
    TErrorManager err{};
    jpeg_progress_mgr progress{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.pub.output_message = OnOutput;
    progress.progress_monitor = OnProgress;
    const char* reason = "";
    bool tooLarge = false;
    const bool ok = Decode(cinfo, err, progress, source, limits, out, reason, tooLarge);
    if (!ok && error) {
        *error = tooLarge ? TooLargeReason(cinfo.image_width, cinfo.image_height)
                          : std::string("cannot read: ") + reason;
    }
    return ok;
}

}  // namespace

bool DecodeJpegEighth(const std::string& path, TBitmap32& out, std::string* error) {
    out.Clear();
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) {
        if (error) *error = "cannot read";
        return false;
    }
    TSource source;
    source.File = file;
    const bool ok = Run(source, ImageLimits(), out, error);
    std::fclose(file);
    return ok;
}

bool DecodeJpegEighth(const std::uint8_t* data, std::size_t size, TBitmap32& out,
                      std::string* error, const TImageLimits& limits) {
    out.Clear();
    if (!data || size == 0) {
        if (error) *error = "cannot read: empty data";
        return false;
    }
    TSource source;
    source.Data = data;
    source.Size = size;
    return Run(source, limits, out, error);
}

}  // namespace pv
