// JPEG files read and written: the full-size decoder, the reduced decoders
// for thumbnails, the reader of a file's head (size, orientation, camera
// thumbnail, colour profile) without decoding, and the editor of the marker
// segments before the first scan (the comment, the metadata blocks).
//
// Every part trusts nothing in the file and shares no state between calls;
// what each guards against is told at its section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Status.h"
#include "imaging/Bitmap32.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/Metadata.h"

namespace pv {

// --------------------------------------------------------------------------
// Full-size JPEG decoding straight through libjpeg-turbo, with the same
// decompression settings as the image library's own JPEG loader (fast integer
// DCT, no fancy upsampling, CMYK turned to RGB as K x C / 255), so the pixels
// are the ones the library would give, without its metadata readers.
//
// Guards: the size is checked against ImageLimits() right after the header,
// before anything is allocated; the decoder's working memory has a ceiling;
// at most 100 progressive scans; a corrupt or truncated stream is a failure,
// never a half-grey picture (the libjpeg front end of base/JpegFrontEnd.h,
// shared with the one-eighth decoder).
//
// Thread-safe: each call has its own decoder state.
// --------------------------------------------------------------------------

// Layout the decoder writes: rows bottom-up (row 0 of the picture is the last
// row of the block), `pitch` bytes apart; 24 bits per pixel in the byte order
// blue, green, red, or 8 bits of grey.
struct TJpegRows {
    std::uint8_t* bits = nullptr;  // first byte of the bottom row
    std::size_t pitch = 0;
};

// Asked once, after the header was accepted, for storage of width x height
// pixels of bitsPerPixel (8 or 24). Answers false when it cannot provide it.
using TJpegAllocator =
    std::function<bool(int width, int height, int bitsPerPixel, TJpegRows& rows)>;

// Status: ImageTooLarge over the image limits, OutOfMemory when the allocator
// or the decoder ran out of memory, CannotRead otherwise (no JPEG signature,
// a colour layout the program does not read, damaged or truncated data, a
// file that cannot be read). The detail is for reports: "not an image",
// "image too large (W × H)", "cannot read: ...".
struct TJpegResult {
    TStatus Status = TStatus::Failure(TStatusCode::CannotRead);
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;
    TImageMetadata Metadata;  // EXIF, XMP, IPTC and colour profile, checked
    bool Ok() const noexcept { return Status.Ok(); }
};

// True when the bytes begin with the JPEG signature FF D8 FF.
bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size) noexcept;
bool FileLooksLikeJpeg(const std::string& path) noexcept;

TJpegResult DecodeJpegFile(const std::string& path, const TJpegAllocator& allocate,
                           const TImageLimits& limits = ImageLimits());
TJpegResult DecodeJpegMemory(const std::uint8_t* data, std::size_t size,
                             const TJpegAllocator& allocate,
                             const TImageLimits& limits = ImageLimits());

// The same pixels decoded straight into a pixel buffer (alpha 255, rows
// top-down), whose storage is reused when it is large enough: no intermediate
// copy of the picture is made. BitsPerPixel still tells the file's depth (8
// for grey, else 24). On failure `out` holds no picture worth showing.
TJpegResult DecodeJpegFile(const std::string& path, TBitmap32& out,
                           const TImageLimits& limits = ImageLimits());
TJpegResult DecodeJpegMemory(const std::uint8_t* data, std::size_t size, TBitmap32& out,
                             const TImageLimits& limits = ImageLimits());

// --------------------------------------------------------------------------
// Decoding a JPEG file at one eighth of its size, as fast as the decoder
// goes: each side is divided by 8 and rounded up (4000 x 3000 gives 500 x 375).
// Meant for thumbnails: quality is traded for speed (DC-only reduction, no
// fancy upsampling, no block smoothing).
//
// Colour, greyscale and CMYK/YCCK files give opaque 0xFFRRGGBB pixels, CMYK
// turned to RGB as the full-size decoder does (base/JpegFrontEnd.h), so a
// thumbnail shows the picture's colours. A damaged, cut or non-JPEG file
// (judged as the full-size decoder judges it) fails with CannotRead ("cannot
// read: ..."), one whose full size is over ImageLimits() (checked from the
// header, before any allocation) with ImageTooLarge ("image too large
// (W × H)"), and a picture that finds no memory with OutOfMemory, the buffer
// left empty each time; the decoder never ends the process and prints
// nothing. Progressive files of more than 100 scans are refused.
// Thread-safe: calls share nothing.
// --------------------------------------------------------------------------

// With `profile`, the file's colour profile (its APP2 chunks joined and
// checked as the full load does; empty when none or damaged) goes there.
TStatus DecodeJpegEighth(const std::string& path, TBitmap32& out,
                         std::vector<std::uint8_t>* profile = nullptr);
// The same from the bytes of a file held in memory (not copied, not kept).
TStatus DecodeJpegEighth(const std::uint8_t* data, std::size_t size, TBitmap32& out,
                         const TImageLimits& limits = ImageLimits());

// The same at the smallest of 1/8, 1/4, 1/2 and full size whose longer side
// is at least minSide (full size when none is), so that a tile or a cache
// picture larger than an eighth is not blown up from it; a minSide of 0
// decodes at one eighth.
TStatus DecodeJpegReduced(const std::string& path, int minSide, TBitmap32& out,
                          std::vector<std::uint8_t>* profile = nullptr);
// From memory, for a picture embedded in another file (an EXIF thumbnail):
// its own orientation tag, if any, is not applied, since the file it sits in
// says how it is turned.
TStatus DecodeEmbeddedJpeg(const std::uint8_t* data, std::size_t size, int minSide, TBitmap32& out,
                           const TImageLimits& limits = ImageLimits());

// --------------------------------------------------------------------------
// What the first segments of a JPEG file say, read without decoding it: the
// picture's size (from its frame header), the EXIF orientation, where the
// camera's thumbnail lies in the EXIF block, and the colour profile. The
// strip reads this for every JPEG it shows, so the reader is small, bounded
// and trusts nothing: segments are walked up to the frame header (at most
// kJpegHeadMaxSegments of them), the EXIF block is at most one segment
// (64 KiB) and the colour profile at most kJpegHeadMaxProfile bytes; every
// offset of the EXIF block is checked against the block before it is used.
//
// Thread-safe: calls share nothing.
// --------------------------------------------------------------------------

inline constexpr int kJpegHeadMaxSegments = 64;
inline constexpr std::size_t kJpegHeadMaxProfile = 1 << 20;

struct TJpegHead {
    std::uint32_t Width = 0;  // the frame header's size, as stored (not turned)
    std::uint32_t Height = 0;
    int Orientation = 1;                // 1..8 (1 when absent or damaged)
    std::vector<std::uint8_t> Exif;     // the TIFF block after "Exif\0\0"; empty: none
    std::size_t ThumbnailOffset = 0;    // the thumbnail's JPEG bytes within Exif
    std::size_t ThumbnailSize = 0;      // 0: no usable thumbnail
    std::vector<std::uint8_t> Profile;  // the colour profile, chunks joined; empty: none

    std::span<const std::uint8_t> Thumbnail() const noexcept {
        if (ThumbnailSize == 0) return {};
        return {Exif.data() + ThumbnailOffset, ThumbnailSize};
    }
};

// Reads the head of JPEG bytes held in memory. CannotRead, with the reason as
// its detail, when they do not start as a JPEG or end before a frame header;
// a damaged EXIF block or profile only means none.
TStatus ReadJpegHead(std::span<const std::uint8_t> file, TJpegHead& out);

// The same from an open descriptor, reading only the segments it needs (the
// file's position is left anywhere).
TStatus ReadJpegHead(int fd, TJpegHead& out);

// Where IFD1's JPEGInterchangeFormat and JPEGInterchangeFormatLength put the
// thumbnail within a TIFF-structured EXIF block; false when it has none or
// they point outside the block or at something that does not start as a JPEG.
bool FindExifThumbnail(std::span<const std::uint8_t> tiff, std::size_t& offset,
                       std::size_t& size) noexcept;

// The width and height a JPEG stream's frame header gives (the thumbnail's
// own size); false when there is none among its first segments.
bool JpegFrameSize(std::span<const std::uint8_t> jpeg, std::uint32_t& width,
                   std::uint32_t& height) noexcept;

// --------------------------------------------------------------------------
// The marker segments of a JPEG file and its comment (COM) segment.
//
// Only the part from the start-of-image marker (SOI) to the first
// start-of-scan segment (SOS) is parsed; the compressed data after it is never
// decoded and is carried along byte for byte when the file is rewritten.
// Parsing is strict: a missing SOI, a byte other than 0xFF where a marker
// belongs, SOI/EOI/RSTn before the first scan, a length below 2 or running past
// the end, or no SOS at all makes it fail, so that a file of doubtful
// structure is never rewritten.
//
// Comment bytes are kept as they are (no code-page conversion, no
// terminator). One COM segment holds at most MaxJpegCommentBytes bytes.
// Objects are independent; one object belongs to one thread at a time.
// --------------------------------------------------------------------------

inline constexpr std::size_t MaxJpegCommentBytes = 65533;

inline constexpr std::uint8_t MarkerAPP0 = 0xE0;
inline constexpr std::uint8_t MarkerAPP1 = 0xE1;
inline constexpr std::uint8_t MarkerAPP13 = 0xED;
inline constexpr std::uint8_t MarkerCOM = 0xFE;
inline constexpr std::uint8_t MarkerSOS = 0xDA;

// Appends a segment: 0xFF, the marker, its length (big-endian, counting
// itself), the header bytes, then the body. The caller keeps the total within
// a segment's 65,535 bytes.
inline void AppendJpegSegment(std::vector<std::uint8_t>& out, std::uint8_t marker,
                              const void* header, std::size_t headerSize, const std::uint8_t* body,
                              std::size_t bodySize) {
    const std::size_t length = 2 + headerSize + bodySize;
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    const auto* h = static_cast<const std::uint8_t*>(header);
    out.insert(out.end(), h, h + headerSize);
    out.insert(out.end(), body, body + bodySize);
}

struct TJpegSegment {
    std::uint8_t Marker = 0;  // the byte after 0xFF: 0xE0 for APP0, 0xFE for COM...
    std::size_t Offset = 0;   // file offset of the segment's 0xFF byte
    std::size_t Size = 0;     // marker, length field and payload: length + 2
};

// Segments from the one after SOI up to the first SOS, which is the last
// entry. Fill bytes (extra 0xFF before a marker) are allowed and skipped.
bool ParseJpegSegments(std::span<const std::uint8_t> file, std::vector<TJpegSegment>& segments);

// A file's segments and the comment to write into it.
class TJpegSegments {
public:
    // Reads and parses the file, replacing what was held. CannotRead when the
    // file cannot be read ("cannot read PATH") or is not a clean JPEG ("not a
    // well-formed JPEG file"); nothing is held then.
    TStatus ParseFile(const std::string& path);
    TStatus Parse(std::vector<std::uint8_t> file);
    // Reads the file only up to the end of its first SOS segment and parses
    // that: enough for the comment, not for Compose (which then fails).
    TStatus ParseHeaderFile(const std::string& path);
    bool Parsed() const noexcept { return parsed_; }

    // The text of the file's first COM segment; empty when it has none.
    std::string FileComment() const;

    // The comment the rewritten file gets, replacing every COM segment before
    // the first scan. Not set: the file's own comment stays where it is.
    void SetComment(std::string text) { newComment_ = std::move(text); }
    void ClearComment() noexcept { newComment_.reset(); }

    // The rewritten file, in this order: SOI; the APP1 segment that directly
    // follows SOI (after an optional APP0), else that APP0, else (when the
    // file has neither APP0 nor APP1) a JFIF 1.02 header of 300 x 300 dpi;
    // the APP13 segment that directly follows them; the comment; then every
    // other segment and the compressed data unchanged. CannotWrite when
    // nothing is parsed (or only the header) or the comment is longer than
    // MaxJpegCommentBytes.
    TStatus Compose(std::vector<std::uint8_t>& out) const;

    // Compose, then replace the file at path atomically. A failure
    // (CannotWrite, the reason as its detail) leaves the file untouched.
    TStatus WriteFile(const std::string& path);

private:
    std::vector<std::uint8_t> file_;
    std::vector<TJpegSegment> segments_;
    std::optional<std::string> newComment_;
    bool parsed_ = false;
    bool headerOnly_ = false;
};

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// Reads a JPEG file from SOI to the end of its first SOS segment, following
// the segment lengths, and not a byte further; false when the file cannot be
// read or its structure breaks before the first scan.
bool ReadJpegHeader(const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace pv
