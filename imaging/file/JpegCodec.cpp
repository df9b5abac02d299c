/*
 * Decodes JPEG data from a named file or from memory, reads a file's head without decoding, and
 * rewrites a file's leading segments to change its comment. Full decodes go through Decode, which
 * arms the error jump and attaches a source, then DecodeAttached, which checks the size against
 * the limits before pixel memory is asked for and fills a TBitmap32 or allocator storage. Reduced
 * decodes go through Run and its own Decode, which choose a scale from 1/8 to 1/1 and then turn
 * the result upright from EXIF. Walk reads the size, EXIF block and colour profile segment by
 * segment. TJpegSegments keeps a parsed file so that Compose can rebuild it.
 */
#include "imaging/file/JpegCodec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "base/AtomicFile.h"
#include "base/JpegFrontEnd.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/InputFile.h"
#include "imaging/file/Metadata.h"
#include "imaging/file/TiffBlock.h"

namespace pv {

// --------------------------------------------------------------------------
// Full-size decoding
// --------------------------------------------------------------------------

namespace {

// Working memory the decoder may use beyond the output rows (the coefficient
// buffer of a progressive image is the big one).
constexpr long kDecoderMemoryCeiling = 2048L * 1024 * 1024;

// Deleter for unique_ptr, so every return path closes the stream.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Everything that needs cleaning after a longjmp lives outside the function
// that calls setjmp, so no destructor is skipped.
struct DecodeState {
    TJpegDecompressor jpeg;
    // One row of four-byte CMYK samples, reused for every scanline and converted after each read.
    std::vector<JSAMPLE> cmykRow;
    // Collects the saved APP1, APP2 and APP13 segments; its result is taken only after a
    // successful decode.
    TJpegMetadataReader metadata;
};

void Fail(TJpegResult& r, TStatusCode code, std::string reason) {
    r.Status = TStatus::Failure(code, std::move(reason));
}

// Where the rows go: storage asked of an allocator (24-bit or grey rows,
// bottom-up), or a pixel buffer (32-bit words, top-down) whose storage is
// reused.
struct TTarget {
    // The public entry points set exactly one of these two; DecodeAttached takes a non-null Bitmap
    // to mean word output.
    const TJpegAllocator* Allocate = nullptr;
    TBitmap32* Bitmap = nullptr;
};

// Runs the whole decode on a source already attached to state.cinfo. Returns
// through longjmp on any library error; no object with a destructor is made
// between setjmp and the end of this function.
void DecodeAttached(DecodeState& s, const TTarget& target, const TImageLimits& limits,
                    TJpegResult& r) {
    // jpeg_save_markers must run before jpeg_read_header; a limit of 0xFFFF keeps the whole
    // payload of each marker.
    j_decompress_ptr cinfo = &s.jpeg.Info;
    // The segments that carry metadata are kept by the decoder while it reads
    // the header; the rest are skipped.
    for (const int app : {1, 2, 13}) jpeg_save_markers(cinfo, JPEG_APP0 + app, 0xFFFF);
    // With TRUE, a stream without an image makes libjpeg raise an error; this check catches any
    // other non-OK answer.
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        Fail(r, TStatusCode::CannotRead, "cannot read: no image in the JPEG file");
        return;
    }
    // The size is checked before jpeg_start_decompress, so an oversized image gets neither
    // coefficient buffers nor output rows. With the defaults, 70000 x 10 fails on its side,
    // although it has only 700000 pixels.
    if (!WithinLimits(cinfo->image_width, cinfo->image_height, limits)) {
        Fail(r, TStatusCode::ImageTooLarge,
             TooLargeReason(cinfo->image_width, cinfo->image_height));
        return;
    }

    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
        s.metadata.Add(static_cast<std::uint8_t>(m->marker), m->data, m->data_length);

    // The image library loads JPEG files with these settings when no flag asks
    // for accuracy; keeping them gives the same pixels.
    cinfo->dct_method = JDCT_IFAST;
    cinfo->do_fancy_upsampling = FALSE;

    // YCCK is requested as CMYK, which libjpeg converts to; either way the rows are four bytes per
    // pixel and are turned into BGR or BGRA by hand below.
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    // A pixel buffer takes blue, green, red and an opaque alpha byte straight
    // from the colour converter: its own word layout, so no pass over the
    // picture follows the decode.
    const bool words = target.Bitmap != nullptr;
    // BitsPerPixel reports 8 for grey and 24 otherwise, even when the bitmap receives 32-bit
    // words.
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
        Fail(r, TStatusCode::CannotRead,
             "cannot read: unsupported JPEG colour layout (" +
                 std::to_string(cinfo->num_components) + " components)");
        return;
    }

    jpeg_start_decompress(cinfo);
    // No scale is set, so the output size equals the image size.
    const int width = static_cast<int>(cinfo->output_width);
    const int height = static_cast<int>(cinfo->output_height);

    TJpegRows rows;
    if (words) {
        // A failed size change reports OutOfMemory with the dimensions, the same as a refusal from
        // the allocator.
        if (!target.Bitmap->SetSizeUninitialized(width, height)) {
            Fail(r, TStatusCode::OutOfMemory, TooLargeReason(width, height) + ": out of memory");
            return;
        }
    } else if (!(*target.Allocate)(width, height, bpp, rows) || !rows.bits) {
        Fail(r, TStatusCode::OutOfMemory, TooLargeReason(width, height) + ": out of memory");
        return;
    }

    if (words && cmyk) {
        s.cmykRow.resize(static_cast<std::size_t>(width) * 4);
        JSAMPROW src = s.cmykRow.data();
        while (cinfo->output_scanline < cinfo->output_height) {
            const int y = static_cast<int>(cinfo->output_scanline);
            // A call that yields no row ends the loop instead of spinning on it.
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
            // Allocator rows are bottom-up: with height 100, scanline 0 lands in row 99 and
            // scanline 99 in row 0.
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
    // Success and the size are recorded only after finish_decompress returns; an error inside it
    // jumps back to Decode instead.
    jpeg_finish_decompress(cinfo);
    r.Status = TStatus::Success();
    r.Width = width;
    r.Height = height;
    r.BitsPerPixel = bpp;
}

// Holds the setjmp for full decodes. DecodeState lives in this frame, so after a longjmp its
// destructor still runs when the function returns.
template <typename Attach>
TJpegResult Decode(Attach attach, const TTarget& target, const TImageLimits& limits) {
    TJpegResult r;
    DecodeState s;
    PrepareJpegErrors(s.jpeg);
    // After a longjmp, the error manager's OutOfMemory flag chooses the code and its message
    // becomes the detail.
    if (setjmp(s.jpeg.Errors.Jump)) {
        Fail(r, s.jpeg.Errors.OutOfMemory ? TStatusCode::OutOfMemory : TStatusCode::CannotRead,
             std::string("cannot read: ") + s.jpeg.Errors.Message);
        return r;
    }
    // Started after setjmp, so an error from the decompressor's setup or any later call lands in
    // the branch above.
    StartJpegDecompressor(s.jpeg, kDecoderMemoryCeiling);
    attach(&s.jpeg.Info);
    DecodeAttached(s, target, limits, r);
    // Metadata is handed over only on success; a failed decode returns none.
    if (r.Ok()) r.Metadata = s.metadata.Finish();
    return r;
}

}  // namespace

// The SOI marker FF D8 followed by the 0xFF of the next marker; fewer than three bytes never
// match.
bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size) noexcept {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Goes through OpenInputFile, so a FIFO or device answers false at once instead of blocking.
bool FileLooksLikeJpeg(const std::string& path) noexcept {
    std::unique_ptr<std::FILE, FileCloser> f(OpenInputFile(path));
    if (!f) return false;
    std::uint8_t head[3];
    return std::fread(head, 1, 3, f.get()) == 3 && LooksLikeJpeg(head, 3);
}

namespace {

TJpegResult DecodeFile(const std::string& path, const TTarget& target, const TImageLimits& limits) {
    TStatus opened;
    std::unique_ptr<std::FILE, FileCloser> f(OpenInputFile(path, &opened));
    if (!f) {
        TJpegResult r;
        Fail(r, TStatusCode::CannotRead, std::move(opened.Detail));
        return r;
    }
    std::uint8_t head[3] = {};
    // Three bytes are sniffed before libjpeg sees the stream, so a non-JPEG fails with "not an
    // image" rather than a library message.
    if (std::fread(head, 1, 3, f.get()) != 3 || !LooksLikeJpeg(head, 3)) {
        TJpegResult r;
        Fail(r, TStatusCode::CannotRead, "not an image");
        return r;
    }
    // Rewinding is needed because libjpeg must read from the SOI marker.
    std::rewind(f.get());
    std::FILE* file = f.get();
    // The lambda holds the raw stream, and f outlives the Decode call, so the stream is closed
    // only after decoding ends.
    return Decode([file](j_decompress_ptr c) { jpeg_stdio_src(c, file); }, target, limits);
}

TJpegResult DecodeMemory(const std::uint8_t* data, std::size_t size, const TTarget& target,
                         const TImageLimits& limits) {
    // Null data or a missing signature is refused before libjpeg is set up.
    if (!data || !LooksLikeJpeg(data, size)) {
        TJpegResult r;
        Fail(r, TStatusCode::CannotRead, "not an image");
        return r;
    }
    return Decode(
        [data, size](j_decompress_ptr c) {
            jpeg_mem_src(c, data, static_cast<unsigned long>(size));
        },
        target, limits);
}

}  // namespace

// The four public decoders differ only in source (file or memory) and target (allocator or
// bitmap).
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

// --------------------------------------------------------------------------
// Reduced decoding
// --------------------------------------------------------------------------

namespace {

// Where the compressed bytes come from: an open file or a block of memory.
struct TSource {
    // File takes priority: when it is set, Data and Size are ignored.
    std::FILE* File = nullptr;
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
};

// Everything that needs cleaning after a longjmp lives outside the function
// that calls setjmp, so no destructor is skipped.
struct TDecodeState {
    TJpegDecompressor jpeg;
    // Points at a fixed string or at the error manager's message; it must stay readable until Run
    // builds the status from it.
    const char* reason = "";
    bool tooLarge = false;
    bool outOfMemory = false;
    // 1 is EXIF's upright value, kept when no EXIF block is found.
    int orientation = 1;
    bool wantProfile = false;
    bool orient = true;  // turn the picture as its own EXIF block says
    int minSide = 0;     // 0: one eighth; else the smallest scale covering it
    std::vector<std::uint8_t> profile;
};

// The colour profile's chunks among the saved markers, joined and checked.
// Called between libjpeg calls: nothing here can be skipped by a longjmp.
void CollectProfile(jpeg_decompress_struct& cinfo, TDecodeState& s) noexcept {
    // The reader may throw on allocation; catching here keeps the exception out of libjpeg's
    // frames and leaves an empty profile.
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
    // On any libjpeg error, out is cleared so the caller never sees a half-filled bitmap.
    if (setjmp(s.jpeg.Errors.Jump)) {
        out.Clear();
        s.reason = s.jpeg.Errors.Message;
        s.outOfMemory = s.jpeg.Errors.OutOfMemory;
        return false;
    }
    // libjpeg's working memory is capped at the bitmap's own largest size.
    StartJpegDecompressor(s.jpeg, static_cast<long>(TBitmap32::MaxBytes()));
    jpeg_decompress_struct& cinfo = s.jpeg.Info;
    if (source.File) {
        jpeg_stdio_src(&cinfo, source.File);
    } else {
        jpeg_mem_src(&cinfo, source.Data, static_cast<unsigned long>(source.Size));
    }
    // APP1 is always saved for the EXIF orientation; APP2 is saved only when the caller wants the
    // profile.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (s.wantProfile) jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    // The return value is unchecked because, with TRUE, a stream without an image makes libjpeg
    // raise an error.
    jpeg_read_header(&cinfo, TRUE);
    if (s.wantProfile) CollectProfile(cinfo, s);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        // The first APP1 beginning with the six-byte EXIF signature wins; the TIFF block after it
        // goes to ExifOrientation.
        if (m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            s.orientation = ExifOrientation({m->data + 6, m->data_length - 6});
            break;
        }
    }
    // A picture the program would not load in full gets no thumbnail either.
    if (!WithinLimits(cinfo.image_width, cinfo.image_height, limits)) {
        // tooLarge lets Run report ImageTooLarge with the header's size instead of a read error.
        s.tooLarge = true;
        return false;
    }
    // Starts at 1/8 and halves the denominator while the scaled longer side, rounded up, is below
    // minSide. Example: longer side 4000 and minSide 800 gives 500 at 1/8, which is too small,
    // then 1000 at 1/4, where the loop stops.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    if (s.minSide > 0) {
        const unsigned longer = std::max(cinfo.image_width, cinfo.image_height);
        const unsigned wanted = static_cast<unsigned>(s.minSide);
        while (cinfo.scale_denom > 1 &&
               (longer + cinfo.scale_denom - 1) / cinfo.scale_denom < wanted)
            cinfo.scale_denom /= 2;
    }
    // Fast DCT with no fancy upsampling or block smoothing trades accuracy for speed in a reduced
    // picture.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Non-CMYK output is BGRA straight into the bitmap rows; CMYK and YCCK come out as CMYK and
    // are converted per row.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    const unsigned width = cinfo.output_width, height = cinfo.output_height;
    if (!out.SetSizeUninitialized(static_cast<int>(width), static_cast<int>(height))) {
        s.reason = "out of memory";
        s.outOfMemory = true;
        return false;
    }
    if (!cmyk) {
        // BGRA bytes are the buffer's 0xAARRGGBB words: decode straight into its rows.
        JSAMPROW rows[16];
        // Up to 16 rows are asked for per call. libjpeg may return fewer, and each batch restarts
        // at output_scanline; height 37 takes batches of 16, 16 and 5 when every call returns all
        // it is asked for.
        while (cinfo.output_scanline < height) {
            const unsigned first = cinfo.output_scanline;
            const unsigned count = height - first < 16 ? height - first : 16;
            for (unsigned i = 0; i < count; ++i)
                rows[i] = reinterpret_cast<JSAMPROW>(out.ScanLine(static_cast<int>(first + i)));
            if (jpeg_read_scanlines(&cinfo, rows, count) == 0) break;
        }
    } else {
        // The row comes from libjpeg's image pool, which libjpeg frees itself, so a longjmp leaves
        // no C++ object behind.
        JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                    JPOOL_IMAGE, width * 4, 1);
        while (cinfo.output_scanline < height) {
            const int y = static_cast<int>(cinfo.output_scanline);
            if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
            CmykRowToArgb(row[0], out.ScanLine(y), width);
        }
    }
    // A loop that stopped early leaves a partial picture, which is cleared and reported as damaged
    // data.
    if (cinfo.output_scanline != height) {
        out.Clear();
        s.reason = "damaged or incomplete JPEG data";
        return false;
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// profile, minSide and orient are copied into the state before Decode; orient false leaves the
// decoded picture as stored.
TStatus Run(const TSource& source, const TImageLimits& limits, TBitmap32& out,
            std::vector<std::uint8_t>* profile = nullptr, int minSide = 0, bool orient = true) {
    TDecodeState s;
    s.wantProfile = profile != nullptr;
    s.minSide = minSide;
    s.orient = orient;
    // Error handling is prepared before Decode arms its setjmp.
    PrepareJpegErrors(s.jpeg);
    bool ok = Decode(s, source, limits, out);
    // The thumbnail shows the picture as the full decode does: upright.
    if (ok && s.orient && AutoOrient() && !ApplyOrientation(out, s.orientation)) {
        // A failed turn is reported as out of memory, and the unturned picture is cleared.
        out.Clear();
        s.reason = "out of memory";
        s.outOfMemory = true;
        ok = false;
    }
    // The profile is handed over only on success; any failure empties the caller's copy.
    if (profile) *profile = ok ? std::move(s.profile) : std::vector<std::uint8_t>();
    if (ok) return TStatus::Success();
    // The header's size is read from the decompressor state, which is still alive here.
    if (s.tooLarge) {
        return TStatus::Failure(TStatusCode::ImageTooLarge,
                                TooLargeReason(s.jpeg.Info.image_width, s.jpeg.Info.image_height));
    }
    return TStatus::Failure(s.outOfMemory ? TStatusCode::OutOfMemory : TStatusCode::CannotRead,
                            std::string("cannot read: ") + s.reason);
}

}  // namespace

// An eighth-size decode is a reduced decode with minSide 0.
TStatus DecodeJpegEighth(const std::string& path, TBitmap32& out,
                         std::vector<std::uint8_t>* profile) {
    return DecodeJpegReduced(path, 0, out, profile);
}

// out is cleared first, so every failure leaves it empty.
TStatus DecodeJpegReduced(const std::string& path, int minSide, TBitmap32& out,
                          std::vector<std::uint8_t>* profile) {
    out.Clear();
    TStatus opened;
    // An open failure returns OpenInputFile's status unchanged, with its "cannot read: " detail.
    std::FILE* file = OpenInputFile(path, &opened);
    if (!file) return opened;
    TSource source;
    source.File = file;
    // The process-wide limits apply here. A negative minSide is raised to 0, which gives one
    // eighth.
    TStatus status = Run(source, ImageLimits(), out, profile, std::max(0, minSide));
    // The stream is closed after Run, which always returns normally, even after a libjpeg error.
    std::fclose(file);
    return status;
}

TStatus DecodeJpegEighth(const std::uint8_t* data, std::size_t size, TBitmap32& out,
                         const TImageLimits& limits) {
    out.Clear();
    // Empty or null data is refused before libjpeg is started.
    if (!data || size == 0)
        return TStatus::Failure(TStatusCode::CannotRead, "cannot read: empty data");
    TSource source;
    source.Data = data;
    source.Size = size;
    return Run(source, limits, out);
}

TStatus DecodeEmbeddedJpeg(const std::uint8_t* data, std::size_t size, int minSide, TBitmap32& out,
                           const TImageLimits& limits) {
    out.Clear();
    if (!data || size == 0)
        return TStatus::Failure(TStatusCode::CannotRead, "cannot read: empty data");
    TSource source;
    source.Data = data;
    source.Size = size;
    // minSide is raised to at least 1, so the scale search always runs; any picture meets 1 at
    // 1/8, so a minSide of 1 or less means one eighth. The picture is never turned.
    return Run(source, limits, out, nullptr, std::max(1, minSide), false);
}

// --------------------------------------------------------------------------
// The head of a file, read without decoding
// --------------------------------------------------------------------------

namespace {

// Bytes from a span or a descriptor: Read answers true only when all n bytes
// at `at` could be had.
struct TSpanReader {
    std::span<const std::uint8_t> Bytes;
    bool Read(std::uint64_t at, std::uint8_t* to, std::size_t n) const {
        // at is tested first so that Bytes.size() - at cannot wrap. Example: size 10, at 8, n 3
        // fails because 3 > 2.
        if (at > Bytes.size() || n > Bytes.size() - at) return false;
        std::memcpy(to, Bytes.data() + at, n);
        return true;
    }
};

struct TFdReader {
    int Fd = -1;
    bool Read(std::uint64_t at, std::uint8_t* to, std::size_t n) const {
        while (n > 0) {
            // pread leaves the descriptor's offset untouched, so each call reads exactly where
            // asked. Short reads advance, EINTR retries, and end of file or an error answers
            // false.
            const ssize_t got = ::pread(Fd, to, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            to += got;
            at += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
};

unsigned BigEndian16(const std::uint8_t* p) { return unsigned{p[0]} << 8 | p[1]; }

// Matches SOF0 to SOF15, excluding C4, C8 and CC, which share that range.
bool IsFrameHeader(unsigned marker) {
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

struct TIccChunk {
    // Sequence is the chunk's 1-based number and Count is the total, both from the two bytes after
    // the ICC signature.
    int Sequence = 0;
    int Count = 0;
    std::vector<std::uint8_t> Data;
};

// The chunks joined in order when each of 1..count is there once and the
// profile's header gives the joined size; else nothing.
std::vector<std::uint8_t> JoinProfile(std::vector<TIccChunk>& chunks) {
    if (chunks.empty()) return {};
    // After sorting, position i must hold sequence i + 1, so a duplicate or missing chunk fails.
    // Chunks numbered 2 and 1 of 2 join; two chunks both numbered 1 do not.
    std::sort(chunks.begin(), chunks.end(),
              [](const TIccChunk& a, const TIccChunk& b) { return a.Sequence < b.Sequence; });
    const int count = chunks.front().Count;
    if (count != static_cast<int>(chunks.size())) return {};
    std::vector<std::uint8_t> profile;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].Count != count || chunks[i].Sequence != static_cast<int>(i + 1)) return {};
        profile.insert(profile.end(), chunks[i].Data.begin(), chunks[i].Data.end());
    }
    // 128 bytes is the ICC header; its first four bytes, big-endian, must equal the joined size.
    if (profile.size() < 128) return {};
    const std::uint32_t declared = std::uint32_t{profile[0]} << 24 |
                                   std::uint32_t{profile[1]} << 16 |
                                   std::uint32_t{profile[2]} << 8 | profile[3];
    if (declared != profile.size()) return {};
    return profile;
}

template <typename TReader>
bool HasSignature(const TReader& reader, std::uint64_t at, const char* signature, std::size_t n) {
    // Signatures longer than the 16-byte buffer never match.
    std::uint8_t bytes[16];
    return n <= sizeof bytes && reader.Read(at, bytes, n) && std::memcmp(bytes, signature, n) == 0;
}

// Walks the segments up to the frame header. With `metadata` off only the
// size is wanted (a thumbnail's own header).
template <typename TReader>
bool Walk(const TReader& reader, bool metadata, TJpegHead& out, const char*& reason) {
    // The file must open with SOI; the walk then starts at offset 2.
    std::uint8_t two[2];
    if (!reader.Read(0, two, 2) || two[0] != 0xFF || two[1] != 0xD8) {
        reason = "not a JPEG file";
        return false;
    }
    std::vector<TIccChunk> icc;
    std::size_t iccBytes = 0;
    bool iccTooLarge = false;
    std::uint64_t at = 2;
    // The segment count is bounded, so a file made of small segments cannot keep the walk going.
    for (int segment = 0; segment < kJpegHeadMaxSegments; ++segment) {
        std::uint8_t header[4];
        if (!reader.Read(at, header, 2) || header[0] != 0xFF) {
            reason = "damaged JPEG header";
            return false;
        }
        // Fill bytes may precede a marker.
        int fill = 0;
        // At most 16 fill bytes are skipped; past that the marker is still 0xFF and the walk stops
        // below.
        while (header[1] == 0xFF && fill < 16) {
            ++at;
            ++fill;
            if (!reader.Read(at + 1, header + 1, 1)) {
                reason = "damaged JPEG header";
                return false;
            }
        }
        const unsigned marker = header[1];
        // TEM, RST0 to RST7 and SOI carry no length and are stepped over.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
            at += 2;
            continue;
        }
        // EOI, SOS or an endless run of fill ends the search without a frame header.
        if (marker == 0xD9 || marker == 0xDA || marker == 0xFF) break;
        if (!reader.Read(at + 2, header + 2, 2)) {
            reason = "JPEG header cut short";
            return false;
        }
        const unsigned length = BigEndian16(header + 2);
        // The length counts its own two bytes, so anything below 2 is damaged.
        if (length < 2) {
            reason = "damaged JPEG header";
            return false;
        }
        const std::size_t body = length - 2;
        if (IsFrameHeader(marker)) {
            std::uint8_t frame[5];
            if (body < 5 || !reader.Read(at + 4, frame, 5)) {
                reason = "damaged JPEG frame header";
                return false;
            }
            // frame[0] is the sample precision; height comes before width, each big-endian.
            out.Height = BigEndian16(frame + 1);
            out.Width = BigEndian16(frame + 3);
            if (out.Width == 0 || out.Height == 0) {
                reason = "JPEG frame header without a size";
                return false;
            }
            // Metadata is finished only on reaching the frame header; the profile is joined unless
            // the size cap was hit.
            if (metadata) {
                if (!iccTooLarge) out.Profile = JoinProfile(icc);
                out.Orientation = ExifOrientation(out.Exif);
                if (!FindExifThumbnail(out.Exif, out.ThumbnailOffset, out.ThumbnailSize))
                    out.ThumbnailOffset = out.ThumbnailSize = 0;
            }
            return true;
        }
        // Only the EXIF block and the profile's chunks are read whole; other
        // segments (XMP, maker blocks) are skipped after their signature.
        if (metadata && marker == 0xE1 && out.Exif.empty() && body > 6 &&
            HasSignature(reader, at + 4, "Exif\0\0", 6)) {
            // Only the first EXIF block is kept; its payload starts after the 4 bytes of marker
            // and length and the 6-byte signature, at at + 10.
            std::vector<std::uint8_t> bytes(body - 6);
            if (reader.Read(at + 10, bytes.data(), bytes.size())) out.Exif = std::move(bytes);
        } else if (metadata && marker == 0xE2 && body > 14 && !iccTooLarge &&
                   HasSignature(reader, at + 4, "ICC_PROFILE\0", 12)) {
            // Read from at + 16, past the marker, length and 12-byte signature; the first two
            // bytes are sequence and count, and the remaining body - 14 bytes are profile data.
            std::vector<std::uint8_t> bytes(body - 12);
            iccBytes += body - 14;
            // Once the profile data passes kJpegHeadMaxProfile, every chunk is dropped and later
            // ones are ignored; a chunk that cannot be read is skipped and makes the join fail.
            if (iccBytes > kJpegHeadMaxProfile) {
                iccTooLarge = true;
                icc.clear();
            } else if (reader.Read(at + 16, bytes.data(), bytes.size())) {
                icc.push_back({bytes[0], bytes[1], {bytes.begin() + 2, bytes.end()}});
            }
        }
        // The next marker starts after the 2 marker bytes and the length bytes plus the body.
        at += 2 + length;
    }
    reason = "no JPEG frame header among the first segments";
    return false;
}

template <typename TReader>
TStatus ReadHead(const TReader& reader, TJpegHead& out) {
    // out is reset before and after a failed walk, so no partial field reaches the caller.
    out = TJpegHead{};
    const char* reason = "";
    if (Walk(reader, true, out, reason)) return TStatus::Success();
    out = TJpegHead{};
    return TStatus::Failure(TStatusCode::CannotRead, std::string("cannot read: ") + reason);
}

}  // namespace

TStatus ReadJpegHead(std::span<const std::uint8_t> file, TJpegHead& out) {
    return ReadHead(TSpanReader{file}, out);
}

TStatus ReadJpegHead(int fd, TJpegHead& out) { return ReadHead(TFdReader{fd}, out); }

bool FindExifThumbnail(std::span<const std::uint8_t> tiff, std::size_t& offset,
                       std::size_t& size) noexcept {
    // Both outputs are zeroed first, so every false answer leaves them at 0.
    offset = size = 0;
    // IFD1, after IFD0's entries; every offset is checked against the block
    // before it is read.
    const TTiffBlock block(tiff);
    const std::uint32_t second = block.SecondDirectory();
    if (second == 0) return false;
    const std::size_t count = block.EntriesWithin(second);
    // 0x0201 and 0x0202 are the TIFF tags for the thumbnail's offset and length; each must hold
    // one SHORT or LONG value.
    constexpr unsigned kFormatTag = 0x0201, kLengthTag = 0x0202, kShort = 3, kLong = 4;
    std::uint64_t where = 0, length = 0;
    bool haveWhere = false, haveLength = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = TTiffBlock::Entry(second, i);
        const unsigned tag = block.U16(entry), type = block.U16(entry + 2);
        if (tag != kFormatTag && tag != kLengthTag) continue;
        // A matching tag with another count or type fails the whole search.
        if (block.U32(entry + 4) != 1 || (type != kShort && type != kLong)) return false;
        const std::uint32_t value = type == kShort ? block.U16(entry + 8) : block.U32(entry + 8);
        if (tag == kFormatTag) {
            where = value;
            haveWhere = true;
        } else {
            length = value;
            haveLength = true;
        }
    }
    // The offset must lie past the 8-byte TIFF header and the data inside the block, with at least
    // 4 bytes. Example: offset 1000 and length 5000 in a 5500-byte block fail, since 5000 > 4500.
    if (!haveWhere || !haveLength || length < 4 || where < 8 || where > tiff.size() ||
        length > tiff.size() - where)
        return false;
    // length >= 4 keeps where + 1 inside the block; the thumbnail must begin with SOI.
    if (tiff[where] != 0xFF || tiff[where + 1] != 0xD8) return false;
    offset = static_cast<std::size_t>(where);
    size = static_cast<std::size_t>(length);
    return true;
}

bool JpegFrameSize(std::span<const std::uint8_t> jpeg, std::uint32_t& width,
                   std::uint32_t& height) noexcept {
    width = height = 0;
    TJpegHead head;
    const char* reason = "";
    // Walk without metadata stops at the frame header; the catch keeps the noexcept promise if it
    // throws.
    try {
        if (!Walk(TSpanReader{jpeg}, false, head, reason)) return false;
    } catch (...) {
        return false;
    }
    width = head.Width;
    height = head.Height;
    return true;
}

// --------------------------------------------------------------------------
// Marker segments and the comment
// --------------------------------------------------------------------------

namespace {

constexpr std::uint8_t MarkerSOI = 0xD8;

// TEM, RST0 to RST7, SOI and EOI carry no length field.
bool IsStandalone(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD9); }

std::size_t SegmentLength(std::span<const std::uint8_t> file, std::size_t at) {
    return static_cast<std::size_t>(file[at]) << 8 | file[at + 1];
}

// JFIF 1.02, density in dots per inch, 300 x 300, no thumbnail.
constexpr std::uint8_t DefaultJfif[] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                        0x01, 0x02, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};

}  // namespace

// Records every segment from after SOI through the SOS header, which is always the last entry.
// Each Offset is at the 0xFF directly before the marker, and each Size adds the 2 marker bytes to
// the length. Example: FF FF E0 00 10 at offset 2 gives offset 3 and size 18.
bool ParseJpegSegments(std::span<const std::uint8_t> file, std::vector<TJpegSegment>& segments) {
    segments.clear();
    if (file.size() < 2 || file[0] != 0xFF || file[1] != MarkerSOI) return false;
    std::size_t pos = 2;
    for (;;) {
        if (pos >= file.size() || file[pos] != 0xFF) return false;
        while (pos < file.size() && file[pos] == 0xFF) ++pos;
        if (pos >= file.size()) return false;
        const std::uint8_t marker = file[pos++];
        // A standalone marker or 0x00 before SOS makes the file ill-formed here.
        if (marker == 0x00 || IsStandalone(marker)) return false;
        if (file.size() - pos < 2) return false;
        const std::size_t length = SegmentLength(file, pos);
        if (length < 2 || file.size() - pos < length) return false;
        pos += length;
        // Fill bytes belong to no segment: the segment starts at its own 0xFF.
        const std::size_t offset = pos - length - 2;
        segments.push_back({marker, offset, length + 2});
        // Parsing stops at SOS; the entropy-coded data after it is not walked.
        if (marker == MarkerSOS) return true;
    }
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::FILE* f = OpenInputFile(path);
    if (!f) return false;
    struct stat st {};
    // The buffer is sized from fstat. A failed allocation answers false, and an empty file answers
    // true with no bytes.
    bool ok = ::fstat(fileno(f), &st) == 0;
    if (ok) {
        try {
            bytes.resize(static_cast<std::size_t>(st.st_size));
        } catch (...) {
            ok = false;
        }
    }
    // Every byte must arrive; a short read fails and clears the buffer.
    if (ok && !bytes.empty()) ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!ok) bytes.clear();
    return ok;
}

// Reads the file only through the SOS header, checking the same layout as ParseJpegSegments, so a
// large file's scan data is never loaded.
bool ReadJpegHeader(const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::FILE* f = OpenInputFile(path);
    if (!f) return false;
    // Appends the next n bytes of the file; false at its end.
    const auto take = [&](std::size_t n) {
        // take shrinks bytes back to what fread delivered, so back() is always the last byte
        // actually read.
        const std::size_t had = bytes.size();
        bytes.resize(had + n);
        const std::size_t got = std::fread(bytes.data() + had, 1, n, f);
        bytes.resize(had + got);
        return got == n;
    };
    bool ok = take(2) && bytes[0] == 0xFF && bytes[1] == MarkerSOI;
    while (ok) {
        // Each segment must begin with 0xFF; further 0xFF bytes are fill, read one at a time until
        // the marker.
        ok = take(1) && bytes.back() == 0xFF;
        while (ok && bytes.back() == 0xFF) ok = take(1);  // fill bytes
        if (!ok) break;
        const std::uint8_t marker = bytes.back();
        if (marker == 0x00 || IsStandalone(marker) || !take(2)) {
            ok = false;
            break;
        }
        // The length is taken from the last two bytes read; the body is then length - 2 bytes.
        const std::size_t length = SegmentLength(bytes, bytes.size() - 2);
        ok = length >= 2 && take(length - 2);
        if (ok && marker == MarkerSOS) break;
    }
    std::fclose(f);
    if (!ok) bytes.clear();
    return ok;
}

TStatus TJpegSegments::ParseHeaderFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadJpegHeader(path, bytes)) {
        file_.clear();
        segments_.clear();
        parsed_ = headerOnly_ = false;
        return TStatus::Failure(TStatusCode::CannotRead, "cannot read " + path);
    }
    TStatus parsed = Parse(std::move(bytes));
    // headerOnly_ marks a header-only parse so that Compose refuses to write a file without its
    // scan data.
    headerOnly_ = parsed.Ok();
    return parsed;
}

TStatus TJpegSegments::ParseFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        file_.clear();
        segments_.clear();
        parsed_ = false;
        return TStatus::Failure(TStatusCode::CannotRead, "cannot read " + path);
    }
    return Parse(std::move(bytes));
}

// Every failure clears the bytes and segments; parsed_ then reads false, and Compose refuses.
TStatus TJpegSegments::Parse(std::vector<std::uint8_t> file) {
    headerOnly_ = false;
    file_ = std::move(file);
    parsed_ = ParseJpegSegments(file_, segments_);
    if (parsed_) return TStatus::Success();
    file_.clear();
    segments_.clear();
    return TStatus::Failure(TStatusCode::CannotRead, "not a well-formed JPEG file");
}

std::string TJpegSegments::FileComment() const {
    for (const auto& s : segments_) {
        if (s.Marker == MarkerCOM) {
            // 4 skips the marker and the length; the first COM segment's payload is returned, or
            // an empty string when there is none.
            const char* text = reinterpret_cast<const char*>(file_.data() + s.Offset + 4);
            return std::string(text, s.Size - 4);
        }
    }
    return {};
}

TStatus TJpegSegments::Compose(std::vector<std::uint8_t>& out) const {
    out.clear();
    if (!parsed_) return TStatus::Failure(TStatusCode::CannotWrite, "no JPEG file parsed");
    // A header-only parse lacks the scan data and EOI that the final copy needs.
    if (headerOnly_) {
        return TStatus::Failure(TStatusCode::CannotWrite,
                                "only the head of the JPEG file was read");
    }
    // The comment length is checked before anything is built, so out stays empty on failure.
    if (newComment_ && newComment_->size() > MaxJpegCommentBytes)
        return TStatus::Failure(TStatusCode::CannotWrite, "comment longer than 65533 bytes");

    // The segments that directly follow SOI, each at most once, in this order.
    const TJpegSegment* taken[4] = {};
    const std::uint8_t order[4] = {MarkerAPP0, MarkerAPP1, MarkerAPP13, MarkerCOM};
    std::size_t next = 0;
    // Only segments directly after SOI in the order APP0, APP1, APP13, COM are taken, each at most
    // once. SOS is never among them, so next stays below segments_.size(); for example, APP0,
    // APP1, DQT gives next 2.
    for (int k = 0; k < 4; ++k) {
        if (segments_[next].Marker == order[k]) taken[k] = &segments_[next++];
    }
    const auto [app0, app1, app13, com] = taken;

    // Looks at every segment, not only the leading ones, so a later APP0 or APP1 also prevents the
    // default JFIF.
    bool hasJfifOrExif = false;
    for (const auto& s : segments_)
        hasJfifOrExif |= s.Marker == MarkerAPP0 || s.Marker == MarkerAPP1;

    auto append = [&](const TJpegSegment* s) {
        if (s)
            out.insert(out.end(), file_.begin() + s->Offset, file_.begin() + s->Offset + s->Size);
    };
    out.reserve(file_.size() + (newComment_ ? newComment_->size() + 4 : 0) + sizeof DefaultJfif);
    out.push_back(0xFF);
    out.push_back(MarkerSOI);
    // When both APP1 and APP0 lead, only APP1 is written; APP0 is already past next and is not
    // copied later.
    if (app1 || app0) {
        append(app1 ? app1 : app0);
    } else if (!hasJfifOrExif) {
        // A file with no APP0 or APP1 anywhere gets the default JFIF segment right after SOI.
        out.insert(out.end(), std::begin(DefaultJfif), std::end(DefaultJfif));
    }
    append(app13);
    // With no new comment the leading COM is kept; an empty new comment writes none; otherwise a
    // fresh COM segment replaces the old.
    if (!newComment_) {
        append(com);
    } else if (!newComment_->empty()) {
        AppendJpegSegment(out, MarkerCOM, nullptr, 0,
                          reinterpret_cast<const std::uint8_t*>(newComment_->data()),
                          newComment_->size());
    }
    // i + 1 < size leaves out the SOS entry; later COM segments are skipped when a new comment was
    // given.
    for (std::size_t i = next; i + 1 < segments_.size(); ++i) {
        if (newComment_ && segments_[i].Marker == MarkerCOM) continue;
        append(&segments_[i]);
    }
    // Everything from the SOS marker to the end of the file, including scan data and anything
    // after it, is copied unchanged.
    out.insert(out.end(), file_.begin() + segments_.back().Offset, file_.end());
    return TStatus::Success();
}

TStatus TJpegSegments::WriteFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (TStatus composed = Compose(bytes); !composed.Ok()) return composed;
    std::string error;
    // The writer's error text becomes the CannotWrite detail.
    if (!ReplaceFileAtomically(path, bytes, &error))
        return TStatus::Failure(TStatusCode::CannotWrite, std::move(error));
    return TStatus::Success();
}

}  // namespace pv
