// The one front end to libjpeg for every JPEG decoder of the program (full
// size and one-eighth): how errors come back, how damage is judged, how many
// progressive scans a file may have, and how CMYK inks become RGB.
//
// Errors never end the process: the library's error exit jumps back to the
// setjmp of the decoding function. Damage policy: a warning about damaged
// data (truncated file, corrupt entropy data, missing markers...) ends the
// decode like an error, so that a damaged file never comes out as a picture
// with a grey lower half; only the warnings that say nothing about the pixels
// (stray bytes between markers, a newer JFIF version, an unknown Adobe
// transform) are ignored. Nothing is printed.
//
// Use:
//     TJpegDecompressor d;                // plain C data: safe across longjmp
//     PrepareJpegErrors(d);
//     if (setjmp(d.Errors.Jump)) { ... d.Errors.Message says why ... }
//     StartJpegDecompressor(d, ceiling);  // may jump back
//     ... jpeg_read_header(&d.Info, TRUE) ...
//     // ~TJpegDecompressor releases the library's state.
// The decoding function must create no object with a destructor between
// setjmp and a possible jump.
//
// Thread-safe: decoders share nothing.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace pv {

// Real cameras and editors write about ten progressive scans; each scan is a
// full pass over the coefficients, so thousands of tiny ones would take
// minutes.
inline constexpr int kMaxProgressiveScans = 100;

struct TJpegErrors {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    bool OutOfMemory;  // the failure was the library running out of memory
};

struct TJpegDecompressor {
    jpeg_decompress_struct Info{};
    TJpegErrors Errors{};
    jpeg_progress_mgr Progress{};
    bool Created = false;

    TJpegDecompressor() = default;
    TJpegDecompressor(const TJpegDecompressor&) = delete;
    TJpegDecompressor& operator=(const TJpegDecompressor&) = delete;
    ~TJpegDecompressor();
};

// Installs the error manager and the damage policy; calls nothing that can
// fail. Call before setjmp.
void PrepareJpegErrors(TJpegDecompressor& d) noexcept;
// Creates the library's state with a ceiling on its working memory (bytes)
// and the scan limit. Call after setjmp: may jump back.
void StartJpegDecompressor(TJpegDecompressor& d, long memoryCeiling);

// CMYK (or YCCK decoded to CMYK) samples to RGB as the image library turns
// them: R = K x C / 255 (rounded down), and so on, every file read as Adobe
// applications write it (inks inverted), with or without their marker. The
// thumbnail and the full picture of a file therefore show the same colours.
inline void CmykToRgb(const JSAMPLE* cmyk, std::uint8_t& r, std::uint8_t& g,
                      std::uint8_t& b) noexcept {
    const unsigned k = cmyk[3];
    r = static_cast<std::uint8_t>(k * cmyk[0] / 255);
    g = static_cast<std::uint8_t>(k * cmyk[1] / 255);
    b = static_cast<std::uint8_t>(k * cmyk[2] / 255);
}
// A row of CMYK samples to 24-bit blue, green, red bytes.
void CmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, std::size_t width) noexcept;
// A row of CMYK samples to opaque 0xFFRRGGBB words.
void CmykRowToArgb(const JSAMPLE* cmyk, std::uint32_t* argb, std::size_t width) noexcept;

}  // namespace pv
