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
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/Bitmap32.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/Metadata.h"

namespace pv {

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

enum class TJpegStatus {
    Ok,
    NotJpeg,      // no JPEG signature
    TooLarge,     // over the image limits
    Unsupported,  // a colour layout the program does not read
    Corrupt,      // damaged or truncated data
    NoMemory,     // the allocator or the decoder ran out of memory
    CannotOpen,   // the file could not be read
};

struct TJpegResult {
    TJpegStatus Status = TJpegStatus::Corrupt;
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;
    std::string Reason;       // for reports: "not an image", "image too large (W × H)", ...
    TImageMetadata Metadata;  // EXIF, XMP, IPTC and colour profile, checked
    bool Ok() const noexcept { return Status == TJpegStatus::Ok; }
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

}  // namespace pv
