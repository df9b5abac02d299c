// What a PNG, WebP or TIFF file carries beside its pixels: the EXIF block
// (PNG eXIf chunk, WebP EXIF chunk, or a TIFF file's own tags), the XMP
// packet, the colour profile and the orientation.
//
// Runs in the decoder process, on bytes from outside the program: every
// block is checked and parsed here, and what goes back to the program is
// what exiv2 wrote again from what it read (EXIF and XMP) or a profile whose
// header agrees with its size. A block that is damaged, too large or not what
// it says is dropped with a note; the picture itself is never refused here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pv::decoder {

// The most each block may hold when it goes back to the program.
constexpr std::uint32_t kMaxExifBytes = 1u << 20;
constexpr std::uint32_t kMaxXmpBytes = 4u << 20;
constexpr std::uint32_t kMaxIccBytes = 8u << 20;

struct TSourceMetadata {
    std::vector<std::uint8_t> Exif;  // TIFF structure, orientation tag as found
    std::vector<std::uint8_t> Xmp;   // the XMP packet
    std::vector<std::uint8_t> Icc;   // the colour profile
    int Orientation = 1;             // 1..8; 1 when absent or out of range
    std::vector<std::string> Notes;  // blocks dropped, and why

    bool Empty() const noexcept { return Exif.empty() && Xmp.empty() && Icc.empty(); }
};

// Sets exiv2 up (log silenced, XMP toolkit ready); called once before any
// read, in the process that forks the decoding children.
void PrepareSourceMetadata();

// The metadata of PNG, WebP or TIFF file bytes; empty for anything else.
// Never throws.
TSourceMetadata ReadSourceMetadata(std::span<const std::uint8_t> file) noexcept;

// Blocks that a format's own library found (HEIF, JPEG XL), checked as those
// above: EXIF and XMP written again by exiv2, a profile whose header agrees
// with its size. With `upright` (the library turned the picture by the
// container's own orientation) the orientation is 1, so that the EXIF tag
// does not turn it a second time; else it is the EXIF tag's.
TSourceMetadata CheckFoundBlocks(std::vector<std::uint8_t> exif, std::vector<std::uint8_t> xmp,
                                 std::vector<std::uint8_t> icc, std::vector<std::string> notes,
                                 bool upright) noexcept;

// The metadata of a camera raw file whose container exiv2 reads (DNG and the
// TIFF-based makers' formats, CRW, MRW, RAF...), the tags that describe the
// raw data's layout left out; orientation 1, libraw having turned it.
TSourceMetadata ReadCameraRawMetadata(std::span<const std::uint8_t> file) noexcept;

}  // namespace pv::decoder
