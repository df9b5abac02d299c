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

}  // namespace pv::decoder
