#include "imaging/file/JpegDirect.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/JpegFrontEnd.h"
#include "imaging/file/InputFile.h"

namespace pv {

namespace {

// Working memory the decoder may use beyond the output rows (the coefficient
// buffer of a progressive image is the big one).
constexpr long kDecoderMemoryCeiling = 2048L * 1024 * 1024;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Everything that needs cleaning after a longjmp lives outside the function
// that calls setjmp, so no destructor is skipped.
struct DecodeState {
    TJpegDecompressor jpeg;
    std::vector<JSAMPLE> cmykRow;
    TJpegMetadataReader metadata;
};

void Fail(TJpegResult& r, TJpegStatus status, std::string reason) {
    r.Status = status;
    r.Reason = std::move(reason);
}

// Where the rows go: storage asked of an allocator (24-bit or grey rows,
// bottom-up), or a pixel buffer (32-bit words, top-down) whose storage is
// reused.
struct TTarget {
    const TJpegAllocator* Allocate = nullptr;
    TBitmap32* Bitmap = nullptr;
};

// Runs the whole decode on a source already attached to state.cinfo. Returns
// through longjmp on any library error; no object with a destructor is made
// between setjmp and the end of this function.
void DecodeAttached(DecodeState& s, const TTarget& target, const TImageLimits& limits,
                    TJpegResult& r) {
    j_decompress_ptr cinfo = &s.jpeg.Info;
    // The segments that carry metadata are kept by the decoder while it reads
    // the header; the rest are skipped.
    for (const int app : {1, 2, 13}) jpeg_save_markers(cinfo, JPEG_APP0 + app, 0xFFFF);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        Fail(r, TJpegStatus::Corrupt, "cannot read: no image in the JPEG file");
        return;
    }
    if (!WithinLimits(cinfo->image_width, cinfo->image_height, limits)) {
        Fail(r, TJpegStatus::TooLarge, TooLargeReason(cinfo->image_width, cinfo->image_height));
        return;
    }

    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
        s.metadata.Add(static_cast<std::uint8_t>(m->marker), m->data, m->data_length);

    // The image library loads JPEG files with these settings when no flag asks
    // for accuracy; keeping them gives the same pixels.
    cinfo->dct_method = JDCT_IFAST;
    cinfo->do_fancy_upsampling = FALSE;

    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    // A pixel buffer takes blue, green, red and an opaque alpha byte straight
    // from the colour converter: its own word layout, so no pass over the
    // picture follows the decode.
    const bool words = target.Bitmap != nullptr;
    int bpp = 0;
    if (cmyk) {
        cinfo->out_color_space = JCS_CMYK;
        bpp = 24;
    } else if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
        cinfo->out_color_space = words ? JCS_EXT_BGRA : JCS_GRAYSCALE;
        bpp = 8;
    } else if (cinfo->num_components == 3) {
        cinfo->out_color_space = words ? JCS_EXT_BGRA : JCS_EXT_BGR;  // no swap pass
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
    if (words) {
        if (!target.Bitmap->SetSizeUninitialized(width, height)) {
            Fail(r, TJpegStatus::NoMemory, TooLargeReason(width, height) + ": out of memory");
            return;
        }
    } else if (!(*target.Allocate)(width, height, bpp, rows) || !rows.bits) {
        Fail(r, TJpegStatus::NoMemory, TooLargeReason(width, height) + ": out of memory");
        return;
    }

    if (words && cmyk) {
        s.cmykRow.resize(static_cast<std::size_t>(width) * 4);
        JSAMPROW src = s.cmykRow.data();
        while (cinfo->output_scanline < cinfo->output_height) {
            const int y = static_cast<int>(cinfo->output_scanline);
            if (jpeg_read_scanlines(cinfo, &src, 1) != 1) break;
            CmykRowToArgb(src, target.Bitmap->ScanLine(y), static_cast<std::size_t>(width));
        }
    } else if (words) {
        while (cinfo->output_scanline < cinfo->output_height) {
            const int y = static_cast<int>(cinfo->output_scanline);
            auto* dst = reinterpret_cast<JSAMPROW>(target.Bitmap->ScanLine(y));
            if (jpeg_read_scanlines(cinfo, &dst, 1) != 1) break;
        }
    } else if (cmyk) {
        s.cmykRow.resize(static_cast<std::size_t>(width) * 4);
        JSAMPROW src = s.cmykRow.data();
        while (cinfo->output_scanline < cinfo->output_height) {
            const int y = static_cast<int>(cinfo->output_scanline);
            std::uint8_t* dst = rows.bits + static_cast<std::size_t>(height - 1 - y) * rows.pitch;
            if (jpeg_read_scanlines(cinfo, &src, 1) != 1) break;
            CmykRowToBgr(src, dst, static_cast<std::size_t>(width));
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
TJpegResult Decode(Attach attach, const TTarget& target, const TImageLimits& limits) {
    TJpegResult r;
    DecodeState s;
    PrepareJpegErrors(s.jpeg);
    if (setjmp(s.jpeg.Errors.Jump)) {
        Fail(r, s.jpeg.Errors.OutOfMemory ? TJpegStatus::NoMemory : TJpegStatus::Corrupt,
             std::string("cannot read: ") + s.jpeg.Errors.Message);
        return r;
    }
    StartJpegDecompressor(s.jpeg, kDecoderMemoryCeiling);
    attach(&s.jpeg.Info);
    DecodeAttached(s, target, limits, r);
    if (r.Ok()) r.Metadata = s.metadata.Finish();
    return r;
}

}  // namespace

bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size) noexcept {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool FileLooksLikeJpeg(const std::string& path) noexcept {
    std::unique_ptr<std::FILE, FileCloser> f(OpenInputFile(path));
    if (!f) return false;
    std::uint8_t head[3];
    return std::fread(head, 1, 3, f.get()) == 3 && LooksLikeJpeg(head, 3);
}

namespace {

TJpegResult DecodeFile(const std::string& path, const TTarget& target, const TImageLimits& limits) {
    std::string reason;
    std::unique_ptr<std::FILE, FileCloser> f(OpenInputFile(path, &reason));
    if (!f) {
        TJpegResult r;
        Fail(r, TJpegStatus::CannotOpen, std::move(reason));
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
    return Decode([file](j_decompress_ptr c) { jpeg_stdio_src(c, file); }, target, limits);
}

TJpegResult DecodeMemory(const std::uint8_t* data, std::size_t size, const TTarget& target,
                         const TImageLimits& limits) {
    if (!data || !LooksLikeJpeg(data, size)) {
        TJpegResult r;
        Fail(r, TJpegStatus::NotJpeg, "not an image");
        return r;
    }
    return Decode(
        [data, size](j_decompress_ptr c) {
            jpeg_mem_src(c, data, static_cast<unsigned long>(size));
        },
        target, limits);
}

}  // namespace

TJpegResult DecodeJpegFile(const std::string& path, const TJpegAllocator& allocate,
                           const TImageLimits& limits) {
    return DecodeFile(path, TTarget{&allocate, nullptr}, limits);
}

TJpegResult DecodeJpegFile(const std::string& path, TBitmap32& out, const TImageLimits& limits) {
    return DecodeFile(path, TTarget{nullptr, &out}, limits);
}

TJpegResult DecodeJpegMemory(const std::uint8_t* data, std::size_t size,
                             const TJpegAllocator& allocate, const TImageLimits& limits) {
    return DecodeMemory(data, size, TTarget{&allocate, nullptr}, limits);
}

TJpegResult DecodeJpegMemory(const std::uint8_t* data, std::size_t size, TBitmap32& out,
                             const TImageLimits& limits) {
    return DecodeMemory(data, size, TTarget{nullptr, &out}, limits);
}

}  // namespace pv
