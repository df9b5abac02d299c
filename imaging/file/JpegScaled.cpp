#include "imaging/file/JpegScaled.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/JpegFrontEnd.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/InputFile.h"
#include "imaging/file/Metadata.h"

namespace pv {
namespace {

// Where the compressed bytes come from: an open file or a block of memory.
struct TSource {
    std::FILE* File = nullptr;
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
};

// Everything that needs cleaning after a longjmp lives outside the function
// that calls setjmp, so no destructor is skipped.
struct TDecodeState {
    TJpegDecompressor jpeg;
    const char* reason = "";
    bool tooLarge = false;
    int orientation = 1;
    bool wantProfile = false;
    bool orient = true;  // turn the picture as its own EXIF block says
    int minSide = 0;     // 0: one eighth; else the smallest scale covering it
    std::vector<std::uint8_t> profile;
};

// The colour profile's chunks among the saved markers, joined and checked.
// Called between libjpeg calls: nothing here can be skipped by a longjmp.
void CollectProfile(jpeg_decompress_struct& cinfo, TDecodeState& s) noexcept {
    try {
        TJpegMetadataReader reader;
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 2) reader.Add(m->marker, m->data, m->data_length);
        s.profile = reader.Finish().Icc;
    } catch (...) {
        s.profile.clear();
    }
}

// Runs the decode on a decompressor whose errors come back here. No object
// with a destructor is made between setjmp and the end of this function.
bool Decode(TDecodeState& s, const TSource& source, const TImageLimits& limits, TBitmap32& out) {
    if (setjmp(s.jpeg.Errors.Jump)) {
        out.Clear();
        s.reason = s.jpeg.Errors.Message;
        return false;
    }
    StartJpegDecompressor(s.jpeg, static_cast<long>(TBitmap32::MaxBytes()));
    jpeg_decompress_struct& cinfo = s.jpeg.Info;
    if (source.File) {
        jpeg_stdio_src(&cinfo, source.File);
    } else {
        jpeg_mem_src(&cinfo, source.Data, static_cast<unsigned long>(source.Size));
    }
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (s.wantProfile) jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (s.wantProfile) CollectProfile(cinfo, s);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            s.orientation = ExifOrientation({m->data + 6, m->data_length - 6});
            break;
        }
    }
    // A picture the program would not load in full gets no thumbnail either.
    if (!WithinLimits(cinfo.image_width, cinfo.image_height, limits)) {
        s.tooLarge = true;
        return false;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    if (s.minSide > 0) {
        const unsigned longer = std::max(cinfo.image_width, cinfo.image_height);
        const unsigned wanted = static_cast<unsigned>(s.minSide);
        while (cinfo.scale_denom > 1 &&
               (longer + cinfo.scale_denom - 1) / cinfo.scale_denom < wanted)
            cinfo.scale_denom /= 2;
    }
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    const unsigned width = cinfo.output_width, height = cinfo.output_height;
    if (!out.SetSizeUninitialized(static_cast<int>(width), static_cast<int>(height))) {
        s.reason = "out of memory";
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
            CmykRowToArgb(row[0], out.ScanLine(y), width);
        }
    }
    if (cinfo.output_scanline != height) {
        out.Clear();
        s.reason = "damaged or incomplete JPEG data";
        return false;
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool Run(const TSource& source, const TImageLimits& limits, TBitmap32& out, std::string* error,
         std::vector<std::uint8_t>* profile = nullptr, int minSide = 0, bool orient = true) {
    TDecodeState s;
    s.wantProfile = profile != nullptr;
    s.minSide = minSide;
    s.orient = orient;
    PrepareJpegErrors(s.jpeg);
    bool ok = Decode(s, source, limits, out);
    // The thumbnail shows the picture as the full decode does: upright.
    if (ok && s.orient && AutoOrient() && !ApplyOrientation(out, s.orientation)) {
        out.Clear();
        s.reason = "out of memory";
        ok = false;
    }
    if (profile) *profile = ok ? std::move(s.profile) : std::vector<std::uint8_t>();
    if (!ok && error) {
        *error = s.tooLarge ? TooLargeReason(s.jpeg.Info.image_width, s.jpeg.Info.image_height)
                            : std::string("cannot read: ") + s.reason;
    }
    return ok;
}

}  // namespace

bool DecodeJpegEighth(const std::string& path, TBitmap32& out, std::string* error,
                      std::vector<std::uint8_t>* profile) {
    return DecodeJpegReduced(path, 0, out, error, profile);
}

bool DecodeJpegReduced(const std::string& path, int minSide, TBitmap32& out, std::string* error,
                       std::vector<std::uint8_t>* profile) {
    out.Clear();
    std::string reason;
    std::FILE* file = OpenInputFile(path, &reason);
    if (!file) {
        if (error) *error = std::move(reason);
        return false;
    }
    TSource source;
    source.File = file;
    const bool ok = Run(source, ImageLimits(), out, error, profile, std::max(0, minSide));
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

bool DecodeEmbeddedJpeg(const std::uint8_t* data, std::size_t size, int minSide, TBitmap32& out,
                        std::string* error, const TImageLimits& limits) {
    out.Clear();
    if (!data || size == 0) {
        if (error) *error = "cannot read: empty data";
        return false;
    }
    TSource source;
    source.Data = data;
    source.Size = size;
    return Run(source, limits, out, error, nullptr, std::max(1, minSide), false);
}

}  // namespace pv
