#include "imaging/JpegDirect.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace pv {

namespace {

constexpr int kMaxProgressiveScans = 100;
// Working memory the decoder may use beyond the output rows (the coefficient
// buffer of a progressive image is the big one).
constexpr long kDecoderMemoryCeiling = 2048L * 1024 * 1024;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    TJpegStatus status;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    err->status =
        cinfo->err->msg_code == JERR_OUT_OF_MEMORY ? TJpegStatus::NoMemory : TJpegStatus::Corrupt;
    std::longjmp(err->jump, 1);
}

// Warnings about damaged data end the decode: a truncated file must not come
// out as a picture with a grey lower half.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    switch (cinfo->err->msg_code) {
        case JWRN_EXTRANEOUS_DATA:  // stray bytes between markers: harmless
        case JWRN_JFIF_MAJOR:
        case JWRN_ADOBE_XFORM:
            return;
        default:
            OnError(cinfo);
    }
}

void OnProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->is_decompressor && d->input_scan_number > kMaxProgressiveScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "more than %d progressive scans",
                      kMaxProgressiveScans);
        err->status = TJpegStatus::Corrupt;
        std::longjmp(err->jump, 1);
    }
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Everything that needs cleaning after a longjmp lives outside the function
// that calls setjmp, so no destructor is skipped.
struct DecodeState {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    std::vector<JSAMPLE> cmykRow;
    bool created = false;
    ~DecodeState() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

void Fail(TJpegResult& r, TJpegStatus status, std::string reason) {
    r.Status = status;
    r.Reason = std::move(reason);
}

// Runs the whole decode on a source already attached to state.cinfo. Returns
// through longjmp on any library error; no object with a destructor is made
// between setjmp and the end of this function.
void DecodeAttached(DecodeState& s, const TJpegAllocator& allocate, const TImageLimits& limits,
                    TJpegResult& r) {
    j_decompress_ptr cinfo = &s.cinfo;
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        Fail(r, TJpegStatus::Corrupt, "cannot read: no image in the JPEG file");
        return;
    }
    if (!WithinLimits(cinfo->image_width, cinfo->image_height, limits)) {
        Fail(r, TJpegStatus::TooLarge, TooLargeReason(cinfo->image_width, cinfo->image_height));
        return;
    }

    // The image library loads JPEG files with these settings when no flag asks
    // for accuracy; keeping them gives the same pixels.
    cinfo->dct_method = JDCT_IFAST;
    cinfo->do_fancy_upsampling = FALSE;

    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    int bpp = 0;
    if (cmyk) {
        cinfo->out_color_space = JCS_CMYK;
        bpp = 24;
    } else if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
        cinfo->out_color_space = JCS_GRAYSCALE;
        bpp = 8;
    } else if (cinfo->num_components == 3) {
        cinfo->out_color_space = JCS_EXT_BGR;  // the library's byte order, no swap pass
        bpp = 24;
    } else {
        Fail(r, TJpegStatus::Unsupported,
             "cannot read: unsupported JPEG colour layout (" +
                 std::to_string(cinfo->num_components) + " components)");
        return;
    }

    jpeg_start_decompress(cinfo);
    const int width = static_cast<int>(cinfo->output_width);
    const int height = static_cast<int>(cinfo->output_height);

    TJpegRows rows;
    if (!allocate(width, height, bpp, rows) || !rows.bits) {
        Fail(r, TJpegStatus::NoMemory, TooLargeReason(width, height) + ": out of memory");
        return;
    }

    if (cmyk) {
        // Adobe writes CMYK inverted; the library turns it into RGB this way.
        s.cmykRow.resize(static_cast<std::size_t>(width) * 4);
        JSAMPROW src = s.cmykRow.data();
        while (cinfo->output_scanline < cinfo->output_height) {
            const int y = static_cast<int>(cinfo->output_scanline);
            std::uint8_t* dst = rows.bits + static_cast<std::size_t>(height - 1 - y) * rows.pitch;
            if (jpeg_read_scanlines(cinfo, &src, 1) != 1) break;
            const JSAMPLE* p = src;
            for (int x = 0; x < width; ++x, p += 4, dst += 3) {
                const unsigned k = p[3];
                dst[2] = static_cast<std::uint8_t>(k * p[0] / 255);
                dst[1] = static_cast<std::uint8_t>(k * p[1] / 255);
                dst[0] = static_cast<std::uint8_t>(k * p[2] / 255);
            }
        }
    } else {
        while (cinfo->output_scanline < cinfo->output_height) {
            const int y = static_cast<int>(cinfo->output_scanline);
            JSAMPROW dst = rows.bits + static_cast<std::size_t>(height - 1 - y) * rows.pitch;
            if (jpeg_read_scanlines(cinfo, &dst, 1) != 1) break;
        }
    }
    jpeg_finish_decompress(cinfo);
    r.Status = TJpegStatus::Ok;
    r.Width = width;
    r.Height = height;
    r.BitsPerPixel = bpp;
}

template <typename Attach>
TJpegResult Decode(Attach attach, const TJpegAllocator& allocate, const TImageLimits& limits) {
    TJpegResult r;
    DecodeState s;
    s.cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = OnError;
    s.err.pub.emit_message = OnMessage;
    s.err.status = TJpegStatus::Corrupt;
    if (setjmp(s.err.jump)) {
        Fail(r, s.err.status, std::string("cannot read: ") + s.err.message);
        return r;
    }
    jpeg_create_decompress(&s.cinfo);
    s.created = true;
    s.cinfo.mem->max_memory_to_use = kDecoderMemoryCeiling;
    s.progress.progress_monitor = OnProgress;
    s.cinfo.progress = &s.progress;
    attach(&s.cinfo);
    DecodeAttached(s, allocate, limits, r);
    return r;
}

}  // namespace

bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size) noexcept {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool FileLooksLikeJpeg(const std::string& path) noexcept {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rbe"));
    if (!f) return false;
    std::uint8_t head[3];
    return std::fread(head, 1, 3, f.get()) == 3 && LooksLikeJpeg(head, 3);
}

TJpegResult DecodeJpegFile(const std::string& path, const TJpegAllocator& allocate,
                           const TImageLimits& limits) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rbe"));
    if (!f) {
        TJpegResult r;
        Fail(r, TJpegStatus::CannotOpen, std::string("cannot read: ") + std::strerror(errno));
        return r;
    }
    std::uint8_t head[3] = {};
    if (std::fread(head, 1, 3, f.get()) != 3 || !LooksLikeJpeg(head, 3)) {
        TJpegResult r;
        Fail(r, TJpegStatus::NotJpeg, "not an image");
        return r;
    }
    std::rewind(f.get());
    std::FILE* file = f.get();
    return Decode([file](j_decompress_ptr c) { jpeg_stdio_src(c, file); }, allocate, limits);
}

TJpegResult DecodeJpegMemory(const std::uint8_t* data, std::size_t size,
                             const TJpegAllocator& allocate, const TImageLimits& limits) {
    if (!data || !LooksLikeJpeg(data, size)) {
        TJpegResult r;
        Fail(r, TJpegStatus::NotJpeg, "not an image");
        return r;
    }
    return Decode(
        [data, size](j_decompress_ptr c) {
            jpeg_mem_src(c, data, static_cast<unsigned long>(size));
        },
        allocate, limits);
}

}  // namespace pv
