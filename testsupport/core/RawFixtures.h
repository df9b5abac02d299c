// Camera raw files made by the tests and benchmarks themselves: a DNG file
// holding a picture as a sensor would record it, with or without the preview
// a camera stores beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/Bitmap32.h"

namespace pv::test {

// The preview of a DNG file: a reduced-resolution directory (a SubIFD of the
// first one) holding JPEG bytes, as cameras and converters write it.
struct TDngPreview {
    std::vector<std::uint8_t> Jpeg;       // the bytes stored, damaged or cut as the test wants
    std::uint32_t Width = 0, Height = 0;  // what its directory says
    std::optional<std::uint32_t> Length;  // the byte count it says, when not Jpeg's size
};

// A DNG file as a camera writes it: a 16-bit RGGB mosaic of the stored
// picture (12-bit values, linear), colour matrix of linear sRGB, neutral
// white balance, the orientation tag, make, model and the date taken. Width
// and height, when given, are what the header claims instead. With a
// preview, the first directory points at it (SubIFDs).
std::vector<std::uint8_t> Dng(const TBitmap32& stored, int orientation,
                              std::uint32_t claimedWidth = 0, std::uint32_t claimedHeight = 0,
                              const TDngPreview* preview = nullptr);

}  // namespace pv::test
