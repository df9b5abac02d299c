// BMP files whose pixels are run-length encoded (RLE8 and RLE4), read in the
// decoder process instead of by the image library, whose RLE reader refuses
// files that other readers open ("Error encountered while decoding RLE8 BMP
// data").
//
// Trusts nothing in the file: every offset, count and run is checked against
// the bytes that are there before it is used, the picture's size against the
// limits before anything is allocated, and no run writes outside the picture
// (runs and moves past a row's end or the last row are clipped). Data that
// ends before the picture does is damaged and fails with a reason. Runs on
// the caller's thread; no I/O.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pv::decoder {

struct TBmpRleImage {
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;                // 8 (RLE8) or 4 (RLE4): the size of an index
    std::vector<std::uint32_t> Palette;  // 0x00RRGGBB; 256 or 16 entries, black past the file's
    std::vector<std::uint8_t> Indexes;   // Width × Height palette indexes, rows top-down
};

enum class TBmpRleStatus {
    Ok,
    NotRle,    // not a BMP file, or its pixels are not run-length encoded
    TooLarge,  // larger than the limits (Width and Height say how large)
    Damaged,   // the reason says what is wrong
};

// Whether the bytes are a BMP file whose header asks for RLE8 or RLE4.
bool IsRleBmp(std::span<const std::uint8_t> file);

// Decodes an RLE8 or RLE4 BMP file held in memory. Pixels that no run sets
// (an early end of the picture, a move over them) keep index 0. A picture
// wider or taller than maxSide, or of more than maxPixels pixels, answers
// TooLarge before the pixels are read.
TBmpRleStatus DecodeBmpRle(std::span<const std::uint8_t> file, std::uint32_t maxSide,
                           std::uint64_t maxPixels, TBmpRleImage& image, std::string& reason);

}  // namespace pv::decoder
