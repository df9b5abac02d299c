// libFuzzer target for colour profiles as pictures carry them: any bytes
// given as a picture's profile end as a transform or as "no conversion" with
// a warning, never as a crash; a transform leaves alpha as it was; a profile
// that is not RGB never goes into a written file.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "imaging/ColourProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> icc(data, size);
    std::string warning;
    const auto transform = pv::TransformToSrgb(icc, &warning);
    if (transform && !warning.empty()) std::abort();
    pv::TBitmap32 pixels(7, 3);
    for (int i = 0; i < 21; ++i)
        pixels.Bits()[i] = static_cast<pv::TColor32>(i * 0x0B0D0F11u) | (i * 12u) << 24;
    const pv::TBitmap32 before = pixels;
    pv::ConvertToSrgb(pixels, icc, &warning);
    for (int i = 0; i < 21; ++i)
        if ((pixels.Bits()[i] >> 24) != (before.Bits()[i] >> 24)) std::abort();

    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::vector<std::uint8_t> kept = pv::ProfileForRgbOutput(bytes, &warnings);
    if (!kept.empty() && pv::ProfileSpace(kept) != pv::TProfileSpace::Rgb) std::abort();
    if (kept.empty() && !bytes.empty() && warnings.empty()) std::abort();

    // The first bytes read as code points, as a HEIF file gives them.
    if (size >= 3) {
        const pv::TNclxColour nclx{data[0], data[1], data[2], size > 3 && (data[3] & 1)};
        const std::vector<std::uint8_t> made = pv::ProfileFromNclx(nclx);
        if (!made.empty() && pv::ProfileSpace(made) != pv::TProfileSpace::Rgb) std::abort();
    }
    return 0;
}
